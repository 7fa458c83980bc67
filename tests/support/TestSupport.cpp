/*
 * Helpers for tests that start the project's programs and read their output. Both public run
 * functions share one routine and differ in whether the test's event loop keeps turning while the
 * child runs. The JSON readers turn missing or mistyped values into plain defaults, so a test can
 * compare directly.
 */
#include "TestSupport.h"

#include "Foundation/JSONTree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace TestSupport {

QString binary(const QString& name)
{
    const QString base = QStringLiteral(NIMBO_BIN_DIR);
    const QStringList candidates{base + u'/' + name + u'/' + name, base + QStringLiteral("/NimboWidget/") + name,
                                 base + QStringLiteral("/tests/") + name};
    for (const QString& candidate : candidates)
        if (QFile::exists(candidate))
            return candidate;
    // With no candidate present, the first path is still returned, and starting it then fails.
    return base + u'/' + name + u'/' + name;
}

QByteArray fixture(const QString& relativePath)
{
    QFile f(QStringLiteral(NIMBO_FIXTURES) + u'/' + relativePath);
    // qFatal ends the whole test program, so callers never see a missing fixture as empty data.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relativePath));
    return f.readAll();
}

namespace {
Run runProgram(const QString& program, const QStringList& args, const QByteArray& input,
    std::chrono::milliseconds timeout, const QStringList& extraEnv, bool serving)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the first equals sign splits: "A=b=c" sets A to "b=c". An entry replaces an inherited
    // variable of that name.
    for (const QString& kv : extraEnv)
        env.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(5000))
        return r;
    p.write(input);
    // Signals end of input, without which a program reading stdin to its end would wait until the
    // timeout.
    p.closeWriteChannel();
    // waitForFinished blocks this thread's event loop, so a server living in the test could not
    // answer the child. Spinning keeps it responsive.
    const bool finished = serving ? spinUntil([&] { return p.state() == QProcess::NotRunning; }, timeout)
                                  : p.waitForFinished(static_cast<int>(timeout.count()));
    if (!finished) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash has no meaningful exit code and is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}
} // namespace

Run run(const QString& program, const QStringList& args, const QByteArray& input, std::chrono::milliseconds timeout,
        const QStringList& extraEnv)
{
    return runProgram(program, args, input, timeout, extraEnv, false);
}

Run runWhileServing(const QString& program, const QStringList& args, std::chrono::milliseconds timeout,
    const QStringList& extraEnv)
{
    return runProgram(program, args, {}, timeout, extraEnv, true);
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!done())
            QThread::msleep(1);
    }
    // Asked once more, so a condition met just as the deadline passes still counts.
    return done();
}

JSONTree jsonLine(const QByteArray& line)
{
    // A line that does not parse gives a default tree.
    return JSONTree::decode(line.trimmed()).valueOr(JSONTree());
}

QString textAt(const JSONTree& tree, std::string_view key)
{
    const JSONTree* v = tree.find(key);
    return v ? v->qstring().value_or(QString()) : QString();
}

double numberAt(const JSONTree& tree, std::string_view key)
{
    const JSONTree* v = tree.find(key);
    // A missing key and a value that is not a number both give -1, the same as a real -1.
    return v ? v->number().value_or(-1) : -1;
}

} // namespace TestSupport
