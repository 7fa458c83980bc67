// How nimbo's programs stand together: nimbo itself needs no Qt Gui or Widgets, `nimbo
// run` becomes nimbo-tray where a desktop session is there and runs in-process where
// none is, and a missing companion program is one clear line.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A copy of nimbo alone in a folder of its own, so that nothing is found beside it that
// the test did not put there.
QString lonelyNimbo(const QTemporaryDir& dir)
{
    const QString copy = dir.filePath(u"bin/nimbo"_s);
    QDir().mkpath(dir.filePath(u"bin"_s));
    if (!QFile::copy(TestSupport::binary(u"nimbo"_s), copy))
        return {};
    return copy;
}

// The test's folders, a desktop session that nothing will be drawn on, and no PATH that
// could hold an installed Nimbo.
QProcessEnvironment desktopEnvironment(const QTemporaryDir& dir, bool desktop)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"NIMBO_CONFIG_DIR"_s, dir.filePath(u"config"_s));
    env.insert(u"NIMBO_DATA_DIR"_s, dir.filePath(u"data"_s));
    env.insert(u"PATH"_s, dir.filePath(u"empty-path"_s));
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    if (desktop)
        env.insert(u"DISPLAY"_s, u":87"_s);
    else
        env.remove(u"DISPLAY"_s);
    return env;
}

} // namespace

class TestPrograms : public QObject {
    Q_OBJECT

private slots:
    void nimboNeedsNoGuiLibraries()
    {
#ifndef Q_OS_LINUX
        QSKIP("the libraries a program needs are read from its ELF header");
#endif
        const QString readelf = QStandardPaths::findExecutable(u"readelf"_s);
        QVERIFY2(!readelf.isEmpty(), "readelf (binutils) is missing");
        const TestSupport::Run dynamic
            = TestSupport::run(readelf, { u"--dynamic"_s, TestSupport::binary(u"nimbo"_s) });
        QCOMPARE(dynamic.exitCode, 0);
        QStringList needed;
        const QRegularExpression entry(u"\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"_s);
        for (const auto& m : entry.globalMatch(QString::fromUtf8(dynamic.out)))
            needed << m.captured(1);
        qInfo().noquote() << "nimbo needs" << needed.join(u", "_s);
        QVERIFY2(needed.contains(u"libQt6Core.so.6"_s), qPrintable(needed.join(u", "_s)));
        for (const QString& library : needed)
            QVERIFY2(!library.startsWith(u"libQt6Gui"_s) && !library.startsWith(u"libQt6Widgets"_s)
                    && !library.startsWith(u"libQt6DBus"_s),
                qPrintable(library));
    }

    // The pid, the streams and the arguments stay the process's own.
    void runOnADesktopBecomesTheTrayHost()
    {
        QTemporaryDir dir;
        const QString nimbo = lonelyNimbo(dir);
        QVERIFY(!nimbo.isEmpty());
        QFile tray(dir.filePath(u"bin/nimbo-tray"_s));
        QVERIFY(tray.open(QIODevice::WriteOnly));
        tray.write("#!/bin/sh\necho \"tray $$ $*\"\necho \"to stderr\" >&2\nexit 7\n");
        tray.close();
        QVERIFY(tray.setPermissions(tray.permissions() | QFile::ExeOwner));

        QProcess run;
        run.setProcessEnvironment(desktopEnvironment(dir, true));
        run.start(nimbo, { u"run"_s, u"--server"_s, u"http://127.0.0.1:9"_s, u"--verbose"_s });
        QVERIFY(run.waitForStarted());
        const qint64 pid = run.processId();
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 7);
        QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()),
            u"tray %1 --server http://127.0.0.1:9 --verbose\n"_s.arg(pid));
        QCOMPARE(run.readAllStandardError(), QByteArray("to stderr\n"));
    }

    // --help and usage errors are nimbo's own, with or without the tray host.
    void runOnADesktopAnswersUsageItself()
    {
        QTemporaryDir dir;
        const QString nimbo = lonelyNimbo(dir);
        QVERIFY(!nimbo.isEmpty());
        QProcess run;
        run.setProcessEnvironment(desktopEnvironment(dir, true));
        run.start(nimbo, { u"run"_s, u"--help"_s });
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(run.readAllStandardOutput().startsWith("Usage: nimbo run "));

        run.start(nimbo, { u"run"_s, u"--server"_s, u"http://127.0.0.1:9"_s, u"extra"_s });
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 2);
        QVERIFY(run.readAllStandardError().contains("unexpected argument \"extra\""));
    }

    void runOnADesktopWithoutTheTrayHostSaysSo()
    {
        QTemporaryDir dir;
        const QString nimbo = lonelyNimbo(dir);
        QVERIFY(!nimbo.isEmpty());
        QProcess run;
        run.setProcessEnvironment(desktopEnvironment(dir, true));
        run.start(nimbo, { u"run"_s, u"--server"_s, u"http://127.0.0.1:9"_s });
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 1);
        const QString said = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(said.startsWith(u"nimbo run: The program nimbo-tray is missing"_s), qPrintable(said));
        QCOMPARE(said.count(u'\n'), 1);
    }

    // Without a desktop no tray host is needed: the host runs in nimbo and stops on SIGTERM.
    void runWithoutADesktopStaysInProcess()
    {
        QTemporaryDir dir;
        const QString nimbo = lonelyNimbo(dir);
        QVERIFY(!nimbo.isEmpty());
        QProcess run;
        QProcessEnvironment env = desktopEnvironment(dir, false);
        env.insert(u"NIMBO_DEVICE_TOKEN"_s, u"test-token"_s);
        run.setProcessEnvironment(env);
        run.start(nimbo, { u"run"_s, u"--server"_s, u"http://127.0.0.1:9"_s });
        QVERIFY(run.waitForStarted());
        QByteArray said;
        QVERIFY2(TestSupport::spinUntil(
                     [&] {
                         said += run.readAllStandardOutput();
                         return said.contains("stop it with Ctrl-C.") || run.state() == QProcess::NotRunning;
                     },
                     30s),
            said.constData());
        QVERIFY2(said.contains("Nimbo is running against http://127.0.0.1:9"), said.constData());
        ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
        QVERIFY(TestSupport::spinUntil([&] { return run.state() == QProcess::NotRunning; }, 30s));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        said += run.readAllStandardOutput();
        QVERIFY2(said.contains("Stopped."), said.constData());
    }
};

QTEST_GUILESS_MAIN(TestPrograms)
#include "tst_programs.moc"
