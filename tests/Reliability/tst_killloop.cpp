// The readings file against a process killed at random moments while it appends:
// every row that append() returned for is in the file, the file always loads, and the
// next append starts on a line of its own.
#include "ReadingsLog/ReadingsLog.h"
#include "Foundation/JSONTree.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <set>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kills = 200;

// The rows of the file as a new log loads them.
LogRows loaded(const QString& path)
{
    ReadingsLog log(path);
    log.waitUntilLoaded();
    return log.rows();
}

std::set<double> times(const LogRows& rows)
{
    std::set<double> out;
    for (const LogRow& r : rows)
        out.insert(r.at.secondsSinceReference);
    return out;
}

} // namespace

class TestKillLoop : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("readings.jsonl")); }

private slots:
    void acknowledgedRowsSurviveSigkill()
    {
        const QString appender = TestSupport::binary(QStringLiteral("readings-appender"));
        QVERIFY2(QFile::exists(appender), qPrintable(appender));
        QRandomGenerator random(20261216);
        std::set<double> acknowledged;
        int killedWhileAppending = 0;
        QElapsedTimer clock;
        clock.start();

        for (int i = 0; i < kills; ++i) {
            QProcess child;
            child.start(appender, { path() });
            QVERIFY(child.waitForStarted(5000));
            // Half the kills land a few milliseconds into the appending, the others at
            // any moment from the start (loading the file included).
            if (i % 2 == 0) {
                QVERIFY(child.waitForReadyRead(5000));
                ::usleep(random.bounded(5000u));
            } else {
                ::usleep(random.bounded(30000u));
            }
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(5000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            const QByteArray out = child.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n'))
                if (!line.isEmpty())
                    acknowledged.insert(line.toDouble());
            if (!out.isEmpty())
                ++killedWhileAppending;

            // Whatever the moment of the kill, the file loads with every row it was told of.
            const LogRows rows = loaded(path());
            const std::set<double> held = times(rows);
            QCOMPARE(held.size(), rows.size()); // no row twice
            for (double at : acknowledged)
                QVERIFY2(held.count(at), qPrintable(QStringLiteral("kill %1 lost the row at %2").arg(i).arg(at)));
        }
        QVERIFY2(killedWhileAppending >= kills / 2, qPrintable(QString::number(killedWhileAppending)));
        qInfo("%d kills, %d of them while appending, %zu acknowledged rows, %lld ms", kills, killedWhileAppending,
            acknowledged.size(), static_cast<long long>(clock.elapsed()));

        // Every line of the file is a whole row, or the front of one that a kill cut short
        // (the kernel may stop a write that crosses a page of the file): the next append
        // still starts on a line of its own, so no two rows are ever glued together.
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(bytes.endsWith('\n'));
        QByteArrayList lines = bytes.split('\n');
        lines.removeLast();
        std::size_t wholeRows = 0;
        for (const QByteArray& line : lines) {
            const bool whole = JSONTree::decode(line).ok();
            wholeRows += whole;
            QVERIFY2(whole || (line.startsWith("{\"at\":") && line.count("{\"at\":") == 1), line.constData());
        }

        // A torn tail, as a power cut can leave it: the next append does not glue to it.
        QVERIFY(file.open(QIODevice::Append));
        file.write(lines.last().left(lines.last().size() / 2));
        file.close();
        ReadingsLog log(path());
        log.waitUntilLoaded();
        const double next = log.lastAt()->secondsSinceReference + 1;
        LogRow row { Date { next } };
        log.append(std::span<const LogRow>(&row, 1));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArrayList after = file.readAll().split('\n');
        QCOMPARE(after.size(), lines.size() + 3); // the torn line, the new one, and the empty tail
        QCOMPARE(after[after.size() - 2], Json::encode(row).value());
        QCOMPARE(loaded(path()).size(), wholeRows + 1);
    }
};

QTEST_GUILESS_MAIN(TestKillLoop)
#include "tst_killloop.moc"
