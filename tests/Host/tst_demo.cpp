// `nimbo demo` run as a newcomer runs it: a separate process in an empty folder.
#include "CarStore/WidgetSnapshot.h"
#include "Design/Palette.h"
#include "Foundation/JSONTree.h"
#include "Foundation/SettingsStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

class TestDemo : public QObject {
    Q_OBJECT

private slots:
    // The same walk through the reference server and through the relay that serves a real
    // car, on a simulated car maker.
    void fastDemoLeavesItsFilesInItsOwnFolder_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArrayList>("said");
        QTest::addColumn<int>("days");
        // The owner's home is set, so the month's home charging has a price and a saving.
        QTest::newRow("reference server")
            << QStringList() << QByteArrayList { "reference server", "Savings against gas, last 30 days\n    saved $" }
            << 30;
        QTest::newRow("relay") << QStringList { QStringLiteral("--relay") }
                               << QByteArrayList { "nimbo-server --fleet", "https://tesla.com/_ak/nimbo.example.org",
                                      "What the car maker would bill" }
                               << 3;
    }
    void fastDemoLeavesItsFilesInItsOwnFolder()
    {
        QFETCH(QStringList, extra);
        QFETCH(QByteArrayList, said);
        QFETCH(int, days);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("out"));
        const TestSupport::Run run = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
            QStringList { QStringLiteral("demo"), QStringLiteral("--fast"), QStringLiteral("--out"), out } + extra, {},
            120s);
        QVERIFY2(run.exitCode == 0, QByteArray(run.out + run.err).constData());
        QVERIFY2(run.out.contains(QByteArray("Output folder: " + QFile::encodeName(out))), run.out.constData());
        QVERIFY(QFile::exists(out + QStringLiteral("/.nimbo-demo")));

        // The readings file holds the reads and the back-filled history, one JSON row a line.
        QFile readings(out + QStringLiteral("/data/readings.jsonl"));
        QVERIFY(readings.open(QIODevice::ReadOnly));
        const QByteArrayList rows = readings.readAll().split('\n');
        QVERIFY2(rows.size() > 10, QByteArray::number(rows.size()).constData());
        for (const QByteArray& row : rows)
            QVERIFY(row.isEmpty() || JSONTree::decode(row).ok());
        // They span the story's days, up to now.
        const auto at = [](const QByteArray& row) {
            const auto tree = JSONTree::decode(row);
            const JSONTree* value = tree ? tree->find("at") : nullptr;
            return value ? value->number().value_or(0) : 0.0;
        };
        const double span = at(rows.at(rows.size() - 2)) - at(rows.front());
        QVERIFY2(span > (days - 1) * 86400.0, QByteArray::number(span / 86400).constData());
        // The server refuses the live stream until a car is chosen; Qt's warnings about it
        // are no part of the walk-through.
        QVERIFY2(!run.err.contains("qt.httpserver") && !run.out.contains("qt.httpserver"), run.err.constData());

        // The widget finds a snapshot of the simulated car in the demo's own settings.
        FileSettingsStore shared(out + QStringLiteral("/config/") + WidgetSnapshot::suite + QStringLiteral(".conf"));
        const std::optional<WidgetSnapshot> snapshot = WidgetSnapshot::load(shared);
        QVERIFY(snapshot);
        QVERIFY(snapshot->soc);
        QVERIFY(snapshot->updatedAt > Date::fromUnixSeconds(1.7e9));

        // Both widget families are drawn from that snapshot at twice the point size: the
        // canvas in the corner, and a ring and texts on it.
        for (const auto& [name, width, height] : { std::tuple { "small", 170, 170 }, { "medium", 364, 170 } }) {
            const QImage image(out + QStringLiteral("/widget/widget-%1.png").arg(QLatin1String(name)));
            QVERIFY2(!image.isNull(), name);
            QCOMPARE(image.size(), QSize(2 * width, 2 * height));
            const QColor canvas = colors(Palette::nimbo).canvas;
            QCOMPARE(image.pixelColor(1, 1), canvas);
            int drawn = 0;
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    drawn += image.pixelColor(x, y) != canvas;
            QVERIFY2(drawn > image.width() * image.height() / 4 / 20, name); // over 5 % of the pixels
        }

        // The steps a newcomer came for are all there.
        for (const char* step : { "Signing in", "Choosing a car", "Approving", "first read", "confirmed it: sent",
                 "Live updates", "min later", "undoing it", "Charging sessions in", "Statement for" })
            QVERIFY2(run.out.contains(step), step);
        for (const QByteArray& line : said)
            QVERIFY2(run.out.contains(line), line.constData());
        // The story's steps, numbered in their order; the wake only when the car slept.
        qsizetype from = 0;
        for (const char* heading :
            { "\n1. Starting the ", "\n2. Checking the connection\n", "\n3. Signing in to the car maker\n",
                "\n4. Choosing a car\n", "\n5. Approving Nimbo's key", "\n7. The first read\n", "\n8. A command",
                "\n9. Live updates", "\n10. History", "\n11. The widget\n", "\nDone\n", "\nNext\n" }) {
            from = run.out.indexOf(heading, from);
            QVERIFY2(from >= 0, heading);
        }
    }

    // One seed, one story: the pictures come from the newest state after the host caught
    // up, and the simulated days end at the real now, so no age lies in the future.
    void sameSeedDrawsTheSamePictures()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Taken once, ahead of both runs, so it is a lower bound for the second run as well.
        const Date before = systemNow();
        // First index is the run, second the family: 0 for small, 1 for medium.
        QByteArray pictures[2][2];
        for (int i = 0; i < 2; ++i) {
            const QString out = dir.filePath(QStringLiteral("run%1").arg(i));
            const TestSupport::Run run = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
                { QStringLiteral("demo"), QStringLiteral("--fast"), QStringLiteral("--seed"), QStringLiteral("5"),
                    QStringLiteral("--out"), out },
                {}, 120s);
            QVERIFY2(run.exitCode == 0, QByteArray(run.out + run.err).constData());
            // A run that reports falling behind is failed here, before its pictures are compared.
            QVERIFY2(!run.out.contains("fell behind"), run.out.constData());
            int f = 0;
            for (const char* family : { "small", "medium" }) {
                QFile png(out + QStringLiteral("/widget/widget-%1.png").arg(QLatin1String(family)));
                QVERIFY(png.open(QIODevice::ReadOnly));
                pictures[i][f++] = png.readAll();
            }
            FileSettingsStore shared(
                out + QStringLiteral("/config/") + WidgetSnapshot::suite + QStringLiteral(".conf"));
            const std::optional<WidgetSnapshot> snapshot = WidgetSnapshot::load(shared);
            QVERIFY(snapshot);
            // The clock is read again after the process has ended, so a reading taken during the
            // run still passes.
            QVERIFY2(snapshot->updatedAt <= systemNow(), "a reading from the future");
            QVERIFY(snapshot->updatedAt > before - 3 * 86400.0);
        }
        // Two empty files would compare equal, so the small picture must have content before
        // equality means anything.
        QVERIFY(!pictures[0][0].isEmpty());
        QVERIFY(pictures[0][0] == pictures[1][0]);
        QVERIFY(pictures[0][1] == pictures[1][1]);
    }

    void keptRunningLivesInRealTime()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString out = dir.filePath(QStringLiteral("out"));
        // Declared after the folder, so destroyed before it: if a check fails midway, QProcess
        // kills the demo first and only then is its folder removed.
        QProcess demo;
        demo.start(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("demo"), QStringLiteral("--fast"), QStringLiteral("--keep-running"),
                QStringLiteral("--out"), out });
        QVERIFY(demo.waitForStarted());
        QByteArray said;
        QVERIFY2(TestSupport::spinUntil(
                     [&] {
                         // Each read drains the pipe, so the pieces are gathered; the awaited text
                         // may arrive split over two reads.
                         said += demo.readAllStandardOutput();
                         // An early exit also ends the wait, instead of using up the 120 seconds.
                         // The check after it tells the two endings apart.
                         return said.contains("Stop with Ctrl-C.") || demo.state() == QProcess::NotRunning;
                     },
                     120s),
            said.constData());
        QVERIFY2(said.contains("Stop with Ctrl-C."), said.constData());
        // A moment of the kept-running car, then Ctrl-C.
        TestSupport::spinUntil([] { return false; }, 2s);
        ::kill(static_cast<pid_t>(demo.processId()), SIGINT);
        QVERIFY(TestSupport::spinUntil([&] { return demo.state() == QProcess::NotRunning; }, 20s));
        // A process killed by SIGINT's default action would report CrashExit, so this shows the
        // demo handled the signal and left by itself.
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), 0);

        // Nothing the host took in lies ahead of the real time.
        const Date now = systemNow();
        QFile readings(out + QStringLiteral("/data/readings.jsonl"));
        QVERIFY(readings.open(QIODevice::ReadOnly));
        // Without the trim, the final newline would make the last piece empty and rows.last()
        // would not be a row.
        const QByteArrayList rows = readings.readAll().trimmed().split('\n');
        const auto last = JSONTree::decode(rows.last());
        QVERIFY(last.ok());
        // A missing or non-numeric "at" becomes 0, which the `at > 0` check then fails.
        const double at = last->find("at") ? last->find("at")->number().value_or(0) : 0;
        QVERIFY2(at > 0 && Date { at } <= now, rows.last().constData());
        FileSettingsStore shared(out + QStringLiteral("/config/") + WidgetSnapshot::suite + QStringLiteral(".conf"));
        const std::optional<WidgetSnapshot> snapshot = WidgetSnapshot::load(shared);
        QVERIFY(snapshot);
        QVERIFY(snapshot->updatedAt <= now);
    }

    void refusesAFolderThatIsNotADemos_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("someone's files") << "files" << 1 << QByteArray("neither empty nor an earlier demo's folder");
        QTest::newRow("a file") << "file" << 1 << QByteArray("is a file, not a folder");
        QTest::newRow("stray argument") << "argument" << 2 << QByteArray("unexpected argument");
    }

    void refusesAFolderThatIsNotADemos()
    {
        QFETCH(QString, what);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        QString out = dir.filePath(QStringLiteral("out"));
        QStringList args { QStringLiteral("demo"), QStringLiteral("--out"), out };
        // The file has the name the demo gives its own readings, but lies in a folder without
        // `.nimbo-demo`: a familiar name must not get the folder accepted. `keep` closes at the
        // end of its block, so its bytes are on disk before the program starts.
        if (what == u"files") {
            QVERIFY(QDir().mkpath(out));
            QFile keep(out + QStringLiteral("/readings.jsonl"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
            keep.write("{\"at\":1}\n");
        } else if (what == u"file") {
            QFile file(out);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            args << QStringLiteral("extra");
        }
        const TestSupport::Run run = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")), args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), run.err.constData());
        // Hidden entries are listed too, so a `.nimbo-demo` left behind by a refused run would
        // show up.
        if (what == u"files") {
            // Nothing of the folder's own was touched.
            QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList { QStringLiteral("readings.jsonl") });
        }
    }
};

// Makes a main() with a QCoreApplication, so the tests need no display; QImage and QColor work
// without a GUI application.
QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
