#include "ReadingsLog/LogRowReader.h"
#include "ReadingsLog/ReadingsLog.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <numeric>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rows are dated in seconds after this moment (2023-03-07), the clock a little later.
constexpr double base = 7e8;
const Date now { base + 1000 };

LogRow row(double at, double soc = 50)
{
    LogRow r { Date { base + at } };
    r.soc = soc;
    r.charging = QStringLiteral("Disconnected");
    return r;
}

QByteArray line(const LogRow& r)
{
    return Json::encode(r).value() + '\n';
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Lets this process grow files only to `bytes` for as long as it lives; a write past
// that fails (EFBIG) once it has written what fits, as on a disk that fills up mid-write.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old {};
    void (*m_handler)(int) = nullptr;
};

std::vector<double> times(const LogRows& rows)
{
    std::vector<double> out;
    for (const LogRow& r : rows)
        out.push_back(r.at.secondsSinceReference - base);
    return out;
}

} // namespace

class TestReadingsLog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("readings.jsonl")); }
    ReadingsLog* open()
    {
        auto* log = new ReadingsLog(
            path(), [] { return now; }, this);
        log->waitUntilLoaded();
        return log;
    }

private slots:
    void init()
    {
        QFile::remove(path());
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void loadsGoodLinesSkipsTheRestAndSorts()
    {
        // A blank line, a damaged line, a foreign object, rows out of order, and a
        // last line cut short by a crash.
        writeFile(path(),
            line(row(300)) + "\n" + "{\"at\": 12, \"soc\": }\n" + "{\"soc\": 4}\n" + line(row(100))
                + line(row(200)).left(15));
        auto* log = open();
        QCOMPARE(times(log->rows()), (std::vector<double> { 100, 300 }));
        QCOMPARE(log->lastAt(), std::optional(Date { base + 300 }));
        QCOMPARE(log->rows()[1], row(300));
    }

    void bigFileReadInPartsGivesEveryRowOnce()
    {
        // Past a few megabytes the file is read in parts, one per thread. The rows must
        // come together complete and sorted, whatever part a line or a bad line falls in.
        const Date later { 1e9 };
        const QString states[] = { QStringLiteral("Charging"), QStringLiteral("Disconnected"),
            QStringLiteral("Complete"), QStringLiteral("Stopped") };
        std::vector<LogRow> expected;
        QByteArray evens, odds;
        for (int i = 0; evens.size() + odds.size() < (6 << 20); ++i) {
            QByteArray& part = i % 2 ? odds : evens;
            if (i % 997 == 0) {
                part += "{\"at\": " + QByteArray::number(i) + ", \"soc\": }\n";
                continue;
            }
            LogRow r { Date { later.secondsSinceReference - 1e6 + i } };
            r.soc = i % 101;
            r.rangeMi = 100 + i * 0.5;
            r.odometerMi = 1000 + i;
            r.charging = states[i % 4];
            r.version = QStringLiteral("2026.44.%1").arg(i % 7);
            r.fast = i % 3 == 0;
            part += line(r);
            expected.push_back(r);
        }
        writeFile(path(), evens + odds);
        std::ranges::sort(expected, {}, [](const LogRow& r) { return r.at.secondsSinceReference; });

        ReadingsLog log(path(), [&] { return later; });
        log.waitUntilLoaded();
        QCOMPARE(log.rows().size(), expected.size());
        QVERIFY(std::ranges::equal(log.rows(), expected));
    }

    // The file is read on a thread of its own. Rows appended meanwhile reach the file at
    // once (a stop during the load loses none) and join the file's rows in time order; the
    // one whose time the file holds already is not held twice.
    void rowsAppendedWhileTheFileIsReadAreKept_data()
    {
        QTest::addColumn<bool>("stopBeforeTheLoadEnds");
        QTest::newRow("the load ends") << false;
        QTest::newRow("stopped during the load") << true;
    }
    void rowsAppendedWhileTheFileIsReadAreKept()
    {
        QFETCH(bool, stopBeforeTheLoadEnds);
        QByteArray file;
        for (int i = 0; i < 20'000; ++i)
            file += line(row(100 + i * 0.25));
        writeFile(path(), file);
        // After the file's rows, between two of them, and at the time of one.
        const std::vector<LogRow> meanwhile { row(6000, 1), row(100.5, 2), row(100.625, 3) };

        auto log = std::make_unique<ReadingsLog>(path(), [] { return now; });
        QVERIFY(log->isLoading());
        QCOMPARE(log->append(meanwhile), 3);
        QCOMPARE(log->append(std::vector { row(6000, 9) }), 0); // held already
        QCOMPARE(times(log->rows()), (std::vector<double> { 100.5, 100.625, 6000 }));
        QCOMPARE(readFile(path()), file + line(row(100.5, 2)) + line(row(100.625, 3)) + line(row(6000, 1)));
        if (stopBeforeTheLoadEnds) {
            log.reset();
            log = std::make_unique<ReadingsLog>(path(), [] { return now; });
        }

        QSignalSpy loaded(log.get(), &ReadingsLog::loaded);
        QVERIFY(loaded.wait(30'000));
        QVERIFY(!log->isLoading());
        const LogRows& rows = log->rows();
        // The file's row of 100.5 comes first; the one appended during the load is held
        // again only by a log that reads it from the file.
        QCOMPARE(rows.size(), std::size_t(20'000 + (stopBeforeTheLoadEnds ? 3 : 2)));
        QVERIFY(std::is_sorted(rows.begin(), rows.end(), [](const LogRow& a, const LogRow& b) { return a.at < b.at; }));
        QCOMPARE(*rows.lowerBound(Date { base + 100.5 }), row(100.5));
        QCOMPARE(*rows.lowerBound(Date { base + 100.625 }), row(100.625, 3));
        QCOMPARE(rows.back(), row(6000, 1));
        QCOMPARE(log->lastAt(), std::optional(Date { base + 6000 }));
    }

    // The log hands out its rows without copying them: a copy stays as it was while the log
    // takes rows in time order and late ones, and prunes, even read on another thread meanwhile.
    void aCopyOfTheRowsStaysAsItWas()
    {
        const auto earlier = [](const LogRow& a, const LogRow& b) { return a.at < b.at; };
        const double start = now.secondsSinceReference - base - 300 * 86400.0;
        Date clock = now;
        ReadingsLog log(path(), [&] { return clock; });
        log.waitUntilLoaded();
        std::vector<LogRow> original;
        for (int i = 0; i < 20'000; ++i)
            original.push_back(row(start + i * 30, i % 100));
        log.append(original);
        const LogRows copy = log.rows();
        QVERIFY(std::ranges::equal(copy, original));

        double sum = 0;
        std::thread reader([&] {
            for (int pass = 0; pass < 20; ++pass)
                for (const LogRow& r : copy)
                    sum += *r.soc;
        });
        std::vector<LogRow> expected = original;
        const double cutoff = start + 3000 * 30;
        for (int i = 0; i < 10'000; ++i) {
            // Halfway, the first 3,000 rows pass the log's age.
            if (i == 5000)
                clock = Date { base + cutoff } + ReadingsLog::keepSeconds;
            std::vector<LogRow> batch { row(start + 20'001 * 30 + i * 60, 1) };
            if (i % 1000 == 0)
                batch.push_back(row(start + i * 3 + 15, 2)); // between two held rows
            QCOMPARE(log.append(batch), int(batch.size()));
            for (const LogRow& r : batch)
                expected.insert(std::upper_bound(expected.begin(), expected.end(), r, earlier), r);
        }
        reader.join();
        QCOMPARE(sum, 20 * std::accumulate(original.begin(), original.end(), 0.0, [](double s, const LogRow& r) {
            return s + *r.soc;
        }));
        QVERIFY(std::ranges::equal(copy, original));

        std::erase_if(expected, [&](const LogRow& r) { return r.at < Date { base + cutoff }; });
        const LogRows& rows = log.rows();
        QCOMPARE(rows.size(), expected.size());
        QVERIFY(std::ranges::equal(rows, expected));
        for (std::size_t i = 0; i < expected.size(); i += 997)
            QCOMPARE(rows[i], expected[i]);
        QCOMPARE(rows.front(), row(cutoff, 0));
    }

    void missingFileStartsEmptyAndAppendCreatesIt()
    {
        auto* log = open();
        QVERIFY(log->rows().empty());
        QCOMPARE(log->lastAt(), std::nullopt);
        const LogRow r = row(now.secondsSinceReference - base);
        log->append(std::vector { r });
        QCOMPARE(readFile(path()), line(r));
        const auto leftovers = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(leftovers, QStringList { QStringLiteral("readings.jsonl") });
    }

    void appendAfterPartialLineStartsOnAFreshLine()
    {
        const QByteArray cut = line(row(100)).left(20);
        writeFile(path(), line(row(50)) + cut);
        auto* log = open();
        QCOMPARE(log->rows().size(), std::size_t(1));
        log->append(std::vector { row(200), row(150) });
        QCOMPARE(readFile(path()), line(row(50)) + cut + '\n' + line(row(150)) + line(row(200)));

        ReadingsLog again(path(), [] { return now; });
        again.waitUntilLoaded();
        QCOMPARE(times(again.rows()), (std::vector<double> { 50, 150, 200 }));
    }

    void duplicateTimesChangeNothing()
    {
        auto* log = open();
        log->append(std::vector { row(100, 10) });
        const QByteArray before = readFile(path());
        QSignalSpy changed(log, &ReadingsLog::rowsChanged);
        log->append(std::vector { row(100, 99) });
        QCOMPARE(changed.count(), 0);
        QCOMPARE(readFile(path()), before);
        QCOMPARE(*log->rows()[0].soc, 10.0);

        // Incoming rows are not compared with each other.
        log->append(std::vector { row(200, 1), row(200, 2) });
        QCOMPARE(changed.count(), 1);
        QCOMPARE(times(log->rows()), (std::vector<double> { 100, 200, 200 }));
    }

    void outOfOrderRowsAreSortedInMemoryAndWrittenInTimeOrder()
    {
        auto* log = open();
        log->append(std::vector { row(500), row(100) });
        log->append(std::vector { row(300), row(50), row(700) });
        QCOMPARE(times(log->rows()), (std::vector<double> { 50, 100, 300, 500, 700 }));
        QCOMPARE(readFile(path()), line(row(100)) + line(row(500)) + line(row(50)) + line(row(300)) + line(row(700)));
    }

    void pruningDropsOldRowsFromMemoryOnly()
    {
        const double day = 86400;
        const double t = now.secondsSinceReference - base;
        writeFile(path(), line(row(t - 401 * day)) + line(row(t - 399 * day)));
        auto* log = open();
        QCOMPARE(log->rows().size(), std::size_t(2)); // loading never prunes
        log->append(std::vector { row(t) });
        QCOMPARE(times(log->rows()), (std::vector<double> { t - 399 * day, t }));
        QCOMPARE(log->rows().front(), row(t - 399 * day));

        ReadingsLog again(path(), [] { return now; });
        again.waitUntilLoaded();
        QCOMPARE(again.rows().size(), std::size_t(3));
    }

    void failedAppendLosesNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("path is a folder") << QStringLiteral("folder");
        QTest::newRow("disk full") << QStringLiteral("full");
        QTest::newRow("folder missing") << QStringLiteral("missing");
        QTest::newRow("read-only file") << QStringLiteral("readonly");
        QTest::newRow("disk fills mid-write") << QStringLiteral("limit");
    }
    void failedAppendLosesNothing()
    {
        QFETCH(QString, failure);
        const QString sub = dir.filePath(QStringLiteral("sub"));
        const QString file = sub + QStringLiteral("/readings.jsonl");
        const QByteArray existing = line(row(10));
        QDir().mkpath(sub);
        writeFile(file, existing);
        auto* log = new ReadingsLog(
            file, [] { return now; }, this);
        log->waitUntilLoaded();
        std::optional<FileSizeLimit> limit;

        if (failure == u"folder") {
            QFile::remove(file);
            QDir().mkpath(file);
        } else if (failure == u"full") {
            QFile::remove(file);
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), file));
        } else if (failure == u"missing") {
            QDir(sub).removeRecursively();
        } else if (failure == u"limit") {
            // Room for a few bytes of the new line only.
            limit.emplace(rlim_t(existing.size() + 7));
        } else {
            if (::geteuid() == 0)
                QSKIP("file permissions do not bind the superuser");
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner));
        }

        QSignalSpy problems(log, &ReadingsLog::writeProblemChanged);
        log->append(std::vector { row(20) });
        QCOMPARE(times(log->rows()), (std::vector<double> { 10, 20 }));
        QVERIFY2(log->writeProblem().contains(file), qPrintable(log->writeProblem()));
        QCOMPARE(problems.count(), 1);
        // The rest of the streak is no news.
        log->append(std::vector { row(25) });
        QCOMPARE(problems.count(), 1);
        QCOMPARE(log->unwrittenRows(), 2);

        // The obstacle goes away; the next append writes the kept row first.
        if (failure == u"readonly") {
            QCOMPARE(readFile(file), existing);
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        } else if (failure == u"limit") {
            limit.reset();
            QCOMPARE(readFile(file), existing); // the part that fitted was taken back
        } else {
            QDir(file).removeRecursively();
            QFile::remove(file);
            QDir().mkpath(sub);
            writeFile(file, existing);
        }
        // As at a host's stop: what waits is written without a new row.
        log->flush();
        QCOMPARE(readFile(file), existing + line(row(20)) + line(row(25)));
        QCOMPARE(problems.count(), 2);
        QVERIFY(log->writeProblem().isEmpty());
        QCOMPARE(log->unwrittenRows(), 0);
        log->append(std::vector { row(30) });
        QCOMPARE(readFile(file), existing + line(row(20)) + line(row(25)) + line(row(30)));

        // Written once: a further append adds only its own row.
        log->append(std::vector { row(40) });
        QCOMPARE(readFile(file), existing + line(row(20)) + line(row(25)) + line(row(30)) + line(row(40)));
    }

    void outOfReasonTimesAreRefusedAndSkipped_data()
    {
        QTest::addColumn<QByteArray>("at"); // as written in the file
        QTest::newRow("far future") << QByteArray("1e300");
        QTest::newRow("far past") << QByteArray("-1e300");
        QTest::newRow("two days ahead") << QByteArray::number(now.secondsSinceReference + 2 * 86400, 'f', 0);
        QTest::newRow("before 2008") << QByteArray("100");
        QTest::newRow("past 64 bits") << QByteArray("100000000000000000000");
    }
    void outOfReasonTimesAreRefusedAndSkipped()
    {
        QFETCH(QByteArray, at);
        // A day ahead is still a clock that runs fast, not nonsense.
        const LogRow aheadByADay { now + 86400 };
        writeFile(path(), line(row(10)) + "{\"at\":" + at + ",\"soc\":5}\n" + line(aheadByADay));
        auto* log = open();
        QCOMPARE(log->rows().size(), std::size_t(2));
        QCOMPARE(log->lastAt(), std::optional(aheadByADay.at));

        const LogRow outside { Date { at.toDouble() } };
        log->append(std::vector { outside, row(20) });
        QCOMPARE(times(log->rows()), (std::vector<double> { 10, 20, 1000 + 86400 }));
        QCOMPARE(readFile(path()).count('\n'), 4); // row 20 alone was written
    }

    void blankAndOverlongLinesCostNothing()
    {
        // Megabytes of newlines and one line far past any row: skipped without a slot
        // or a copy each, the rows around them intact.
        const QByteArray blanks(4 << 20, '\n');
        const QByteArray overlong = "{\"at\":" + QByteArray::number(base + 15, 'f', 0) + ",\"version\":\""
            + QByteArray(2 << 20, 'x') + "\"}\n";
        writeFile(path(), line(row(10)) + blanks + "  \r\n\t\n" + overlong + line(row(20)) + blanks);
        auto* log = open();
        QCOMPARE(times(log->rows()), (std::vector<double> { 10, 20 }));
        // Held in blocks sized by what they hold: not one row per line of the file.
        const QByteArray bytes = readFile(path());
        std::size_t held = 0, room = 0;
        for (const auto& block :
            LogRowReader::readBlocks(std::string_view(bytes.constData(), std::size_t(bytes.size())), 8192)) {
            held += block.size();
            room += block.capacity();
        }
        QCOMPARE(held, std::size_t(2));
        QVERIFY(room < 64);
    }

    void onlyRegularFilesAreRead()
    {
        // A FIFO would block the open until a writer came; a device would never end.
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString& source : { fifo, QStringLiteral("/dev/zero"), dir.path() }) {
            ReadingsLog log(source, [] { return now; });
            QVERIFY2(log.rows().empty(), qPrintable(source));
        }
    }

    void memoryOnlyLogKeepsRows()
    {
        ReadingsLog log({}, [] { return now; });
        log.append(std::vector { row(2), row(1) });
        QCOMPARE(times(log.rows()), (std::vector<double> { 1, 2 }));
        QVERIFY(log.url().isEmpty());
    }

    void defaultLocationIsInTheDataFolder()
    {
        qputenv("NIMBO_DATA_DIR", dir.filePath(QStringLiteral("data/Nimbo")).toUtf8());
        const QString url = ReadingsLog::defaultURL();
        qunsetenv("NIMBO_DATA_DIR");
        QCOMPARE(url, dir.filePath(QStringLiteral("data/Nimbo/readings.jsonl")));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("data/Nimbo"))).isDir());
    }
};

QTEST_GUILESS_MAIN(TestReadingsLog)
#include "tst_readingslog.moc"
