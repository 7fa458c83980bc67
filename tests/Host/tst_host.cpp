// The host's wiring against the reference server on loopback: reads become rows and
// snapshots, the car is never polled on a timer, and SIGTERM loses no row.
#include "CarConnection/CarConnection.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboServer.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Client/LiveService.h"
#include "Stats/CarStats.h"
#include "Foundation/JSONTree.h"

#include "FakeCarLink.h"
#include "TaskRunner.h"
#include "TestSupport.h"
#include "VirtualTime.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using TestSupport::finish;
using TestSupport::spinUntil;

namespace {

QByteArrayList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArrayList lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

int freshReadsAndWakes(const std::vector<SeenRequest>& seen)
{
    int count = 0;
    for (const SeenRequest& r : seen)
        if ((r.path.endsWith(u"/vehicle") && r.query.contains(u"mode=fresh")) || r.path.endsWith(u"/wake"))
            ++count;
    return count;
}

// A shared store whose writes fail while `broken` is set, as a full disk would.
class BreakableStore final : public SettingsStore {
public:
    bool broken = false;
    QVariant value(const QString& key) const override { return m_memory.value(key); }
    Result<Done> setValue(const QString& key, const QVariant& value) override
    {
        if (broken)
            return fail(QStringLiteral("The disk is full."));
        return m_memory.setValue(key, value);
    }
    Result<Done> remove(const QString& key) override { return m_memory.remove(key); }

private:
    MemorySettingsStore m_memory;
};

} // namespace

class TestHost : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<NimboServer> m_server;
    QNetworkAccessManager m_network;
    std::shared_ptr<LiveService> m_service;
    std::shared_ptr<MemorySettingsStore> m_defaults;
    std::shared_ptr<MemorySettingsStore> m_shared;

    QString readingsPath() const { return m_dir.filePath(QStringLiteral("readings.jsonl")); }

    // `live`: with the store and its live stream.
    std::unique_ptr<Host> makeHost(bool live = false)
    {
        Host::Options options;
        options.link = m_service;
        if (live)
            options.service = m_service;
        options.defaults = m_defaults;
        options.shared = m_shared;
        options.readingsPath = readingsPath();
        return std::make_unique<Host>(std::move(options));
    }

    // Forces the simulated car's reachability through the server's test hook.
    void forceCar(const char* state)
    {
        QNetworkRequest request(m_server->baseUrl().resolved(QUrl(QStringLiteral("/admin/car"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + m_server->deviceToken().toUtf8());
        QNetworkReply* reply = m_network.post(request, QByteArray("{\"state\":\"") + state + "\"}");
        QVERIFY(spinUntil([&] { return reply->isFinished(); }));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }

    // Half an hour with a car kept awake: the server buffers a reading every five minutes
    // while the car is online, so at least five whatever the simulation did before (its
    // clock starts at the real time).
    void bufferReadings()
    {
        for (int i = 0; i < 3; ++i) {
            forceCar("asleep");
            forceCar("online");
            m_server->skip(600);
        }
    }

    // `nimbo run` against the test's server, in the test's folders.
    void startRun(QProcess& run, const QString& dataDir = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NIMBO_DEVICE_TOKEN"), m_server->deviceToken());
        env.insert(QStringLiteral("NIMBO_CONFIG_DIR"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("NIMBO_DATA_DIR"), dataDir.isEmpty() ? m_dir.path() : dataDir);
        env.remove(QStringLiteral("NIMBO_SERVER"));
        run.setProcessEnvironment(env);
        run.start(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("run"), QStringLiteral("--server"), m_server->baseUrl().toString() });
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        ServerOptions options;
        options.seed = 7;
        options.speed = 60;
        m_server = std::make_unique<NimboServer>(options);
        QVERIFY(m_server->start());
        qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8());
        m_service = std::make_shared<LiveService>(m_server->baseUrl(), &m_network);
        m_defaults = std::make_shared<MemorySettingsStore>();
        m_shared = std::make_shared<MemorySettingsStore>();
        QFile::remove(readingsPath());
    }

    void cleanup()
    {
        m_service.reset();
        m_server.reset();
    }

    void readsBecomeRowsAndSnapshots()
    {
        forceCar("online");
        auto host = makeHost();
        QSignalSpy saved(host.get(), &Host::snapshotSaved);
        QVERIFY(finish(host->start(), 20s));
        QCOMPARE(host->connection().phase().kind(), ConnectionPhase::Case::connected);

        // Every read with data is in the file, once.
        const QByteArrayList lines = fileLines(readingsPath());
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.size(), int(host->log().rows().size()));
        QCOMPARE(host->rowsTaken(), lines.size());
        for (const QByteArray& line : lines)
            QVERIFY2(JSONTree::decode(line).ok(), line.constData());

        // The widget finds the snapshot of the newest statistics.
        QVERIFY(saved.count() >= 1);
        const auto stored = WidgetSnapshot::load(*m_shared);
        QVERIFY(stored);
        QCOMPARE(*stored, WidgetSnapshot::from(*host->connection().stats(), host->connection().carState()));
        QCOMPARE(*host->snapshot(), *stored);

        // The same read again changes nothing: no row, no save.
        const int savesBefore = saved.count();
        auto cached = finish(m_service->vehicle(false), 10s);
        QVERIFY(cached && cached->ok());
        host->apply(cached->value());
        QCOMPARE(fileLines(readingsPath()).size(), lines.size());
        QCOMPARE(saved.count(), savesBefore);

        // The car falling asleep is a new snapshot with the mood the widget must show.
        forceCar("asleep");
        auto asleep = finish(m_service->vehicle(false), 10s);
        QVERIFY(asleep && asleep->ok());
        host->apply(asleep->value());
        QCOMPARE(saved.count(), savesBefore + 1);
        QCOMPARE(WidgetSnapshot::load(*m_shared)->mood, Mood::asleep);
    }

    // A snapshot the widget cannot see is not taken as saved: the owner is told, and the
    // next change writes it once the store takes writes again.
    void unsavedSnapshotIsReportedAndRetried()
    {
        forceCar("online");
        auto store = std::make_shared<BreakableStore>();
        store->broken = true;
        Host::Options options;
        options.link = m_service;
        options.defaults = m_defaults;
        options.shared = store;
        options.readingsPath = readingsPath();
        Host host(std::move(options));
        QSignalSpy saved(&host, &Host::snapshotSaved);
        QSignalSpy problems(&host, &Host::writeProblemChanged);
        QVERIFY(finish(host.start(), 20s));
        QCOMPARE(saved.count(), 0);
        QVERIFY(!host.snapshot());
        QCOMPARE(host.writeProblem(), QStringLiteral("The disk is full."));
        QCOMPARE(problems.count(), 1);

        store->broken = false;
        forceCar("asleep");
        auto asleep = finish(m_service->vehicle(false), 10s);
        QVERIFY(asleep && asleep->ok());
        host.apply(asleep->value());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(WidgetSnapshot::load(*store)->mood, Mood::asleep);
        QVERIFY(host.writeProblem().isEmpty());
        QCOMPARE(problems.count(), 2);
    }

    void backfillTakesWhatTheServerBuffered()
    {
        bufferReadings();
        {
            auto host = makeHost();
            QSignalSpy backfilled(host.get(), &Host::backfilled);
            QVERIFY(finish(host->start(), 20s));
            QCOMPARE(backfilled.count(), 1);
            const int taken = backfilled.first().first().toInt();
            QVERIFY2(taken >= 3, QByteArray::number(taken).constData());
        }
        const int before = fileLines(readingsPath()).size();
        QVERIFY(before >= 3);

        // A second start asks only for what came after the newest row: nothing doubles.
        m_server->clearSeenRequests();
        auto again = makeHost();
        again->log().waitUntilLoaded();
        QCOMPARE(int(again->log().rows().size()), before);
        QVERIFY(finish(again->start(), 20s));
        const QByteArrayList after = fileLines(readingsPath());
        QCOMPARE(int(again->log().rows().size()), after.size());
        QVERIFY(after.size() <= before + 2); // at most the start's own cached and fresh reads
        bool askedSince = false;
        for (const SeenRequest& r : m_server->seenRequests())
            if (r.path.endsWith(u"/vehicle/readings"))
                askedSince = !r.query.contains(u"since=0");
        QVERIFY(askedSince);
    }

    // A server, or a hand-edited file, with times out of all reason: none becomes the
    // log's newest row or where a back-fill asks from.
    void outOfReasonTimesNeverSteerTheBackfill()
    {
        TestSupport::VirtualTime time;
        const Date now = time.now();
        auto link = std::make_shared<TestSupport::FakeCarLink>(&time);
        const JSONTree document = JSONTree::object({ { "charge_state", JSONTree::object({ { "battery_level", 50 } }) } });
        {
            QFile file(readingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Json::encode(LogRow(now - 3600)).value() + "\n{\"at\":1e300}\n"
                + Json::encode(LogRow(now + 10 * 86400.0)).value() + "\n");
        }
        link->readingsScript.then(std::vector<BufferedReading> { { 1e300, document }, { -1e300, document },
            { (now - 60).unixMillis(), document }, { (now + 2 * 86400.0).unixMillis(), document } });
        Host::Options options;
        options.link = link;
        options.defaults = m_defaults;
        options.shared = m_shared;
        options.readingsPath = readingsPath();
        options.now = time.clock();
        options.sleep = time.sleeper();
        Host host(std::move(options));
        host.log().waitUntilLoaded();
        QCOMPARE(host.log().lastAt(), std::optional(now - 3600));

        QVERIFY(time.run(host.start()));
        QCOMPARE(link->calls.first(), QStringLiteral("readings(%1)").arg((now - 3600).secondsSinceReference));
        QCOMPARE(host.log().lastAt(), std::optional(now - 60));
        QCOMPARE(host.log().rows().size(), std::size_t(2));
        QVERIFY(time.run(host.backfill()));
        QCOMPARE(link->calls.last(), QStringLiteral("readings(%1)").arg((now - 60).secondsSinceReference));
    }

    void carMakerDownCostsAHandfulOfFreshReads_data()
    {
        QTest::addColumn<double>("retryAfter");
        QTest::addColumn<std::vector<double>>("waits");
        QTest::newRow("retry-after 5") << 5.0 << std::vector<double> { 60, 120, 240, 480, 960, 1800, 1800 };
        QTest::newRow("retry-after 10 min") << 600.0 << std::vector<double> { 600, 600, 600, 600, 960, 1800, 1800 };
    }
    void carMakerDownCostsAHandfulOfFreshReads()
    {
        QFETCH(double, retryAfter);
        QFETCH(std::vector<double>, waits);
        TestSupport::VirtualTime time;
        auto link = std::make_shared<TestSupport::FakeCarLink>(&time);
        const LinkResult<VehicleRead> down = Unexpected { LinkFailure { LinkError::teslaUnavailable(retryAfter) } };
        link->freshScript.otherwise = down;
        Host::Options options;
        options.link = link;
        options.defaults = m_defaults;
        options.shared = m_shared;
        options.now = time.clock();
        options.sleep = time.sleeper();
        options.random = [] { return 0.5; };
        Host host(std::move(options));

        const Date start = time.now();
        QVERIFY(time.run(host.start()));
        QVERIFY(time.runUntil([&] { return time.now() >= start + 2 * 3600; }, 30s));
        // An hour and more of answers like these: a check after each wait, no more.
        QCOMPARE(std::vector<double>(time.sleeps.begin(), time.sleeps.begin() + std::ptrdiff_t(waits.size())), waits);
        QCOMPARE(link->count(QStringLiteral("vehicle(fresh)")), int(time.sleeps.size()));

        // Back again: the next outage starts from the shortest wait.
        link->freshScript.otherwise = VehicleRead { CarState::asleep, {}, {}, {} };
        QVERIFY(time.runUntil([&] { return host.connection().phase().kind() == ConnectionPhase::Case::asleep; }, 30s));
        link->freshScript.otherwise = down;
        QVERIFY(time.run(host.connection().start()));
        QCOMPARE(time.sleeps.back(), waits.front());
    }

    void neverPollsTheCarWhenQuiet()
    {
        forceCar("online");
        auto host = makeHost();
        QVERIFY(finish(host->start(), 20s));
        m_server->clearSeenRequests();
        // Two real seconds are two simulated minutes: a timer poll would show up.
        spinUntil([] { return false; }, 2s);
        QCOMPARE(freshReadsAndWakes(m_server->seenRequests()), 0);
    }

    void outageEndsWhenTheServerAnswersAgain()
    {
        forceCar("asleep");
        auto host = makeHost(true);
        QVERIFY(finish(host->start(), 20s));
        QCOMPARE(host->connection().phase().kind(), ConnectionPhase::Case::asleep);
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }, 20s));

        // The server goes away: calls close without an answer, the live stream is cut and refused.
        m_server->addFault({ FaultKind::drop });
        m_server->addFault({ FaultKind::liveRefuse });
        m_server->addFault({ FaultKind::liveDrop });
        QVERIFY(finish(host->connection().refresh(), 20s));
        QCOMPARE(host->connection().phase().kind(), ConnectionPhase::Case::offline);
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 0; }, 20s));

        // Back again: the live stream reconnects, and the host asks where the car stands.
        m_server->clearFaults();
        QVERIFY2(spinUntil([&] { return host->connection().phase().kind() != ConnectionPhase::Case::offline; }, 30s),
            qPrintable(host->connection().phase().progressLine()));
        QVERIFY(spinUntil([&] { return host->connection().phase().kind() == ConnectionPhase::Case::asleep; }, 20s));
    }

    void failedBackfillSaysWhy()
    {
        bufferReadings();
        m_server->addFault({ FaultKind::serverError, -1, QStringLiteral("/vehicle/readings") });
        auto host = makeHost();
        QSignalSpy filled(host.get(), &Host::backfilled);
        QSignalSpy failed(host.get(), &Host::backfillFailed);
        QVERIFY(finish(host->start(), 20s));
        QCOMPARE(filled.count(), 0);
        QCOMPARE(failed.count(), 1);
        const QString reason = failed.first().first().toString();
        QVERIFY2(reason.endsWith(u'.') && reason.size() > 10, qPrintable(reason));
    }

    // `nimbo run` tells each change of phase once, however many readings arrive, and says
    // why a back-fill failed instead of counting nothing.
    void runTellsWhatChanged()
    {
        forceCar("online");
        m_server->addFault({ FaultKind::serverError, 1, QStringLiteral("/vehicle/readings") });
        QProcess run;
        startRun(run);
        QVERIFY(run.waitForStarted());
        QByteArray out;
        const auto readUntil = [&](const QByteArray& text) {
            return spinUntil(
                [&] {
                    out += run.readAllStandardOutput();
                    return out.contains(text);
                },
                20s);
        };
        QVERIFY2(readUntil("Connected\n"), out.constData());
        // Readings the server buffers reach the host on the live stream, each one a new connected phase.
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }, 20s));
        m_server->clearSeenRequests();
        for (int i = 0; i < 3; ++i) {
            forceCar("online");
            m_server->skip(301);
        }
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }));
        spinUntil([] { return false; }, 1s);
        run.terminate();
        QVERIFY(spinUntil([&] { return run.state() == QProcess::NotRunning; }, 10s));
        out += run.readAllStandardOutput();

        QCOMPARE(out.count("Connected\n"), 1);
        QVERIFY2(out.contains("Back-fill failed: "), out.constData());
        QVERIFY2(!out.contains("Back-filled 0"), out.constData());
    }

    void sigtermLosesNoRow()
    {
        bufferReadings();
        QProcess run;
        startRun(run);
        QVERIFY(run.waitForStarted());
        QByteArray out;
        QVERIFY2(spinUntil(
                     [&] {
                         out += run.readAllStandardOutput();
                         // Started, back-filled and told where the connection stands.
                         return out.contains("Back-filled") && out.count('\n') >= 3;
                     },
                     20s),
            out.constData());
        run.terminate(); // SIGTERM
        QVERIFY(spinUntil([&] { return run.state() == QProcess::NotRunning; }, 10s));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
        out += run.readAllStandardOutput();

        const QByteArrayList lines = fileLines(readingsPath());
        QVERIFY(lines.size() >= 3);
        for (const QByteArray& line : lines)
            QVERIFY2(JSONTree::decode(line).ok(), line.constData());
        QVERIFY2(out.contains(QStringLiteral("holds %1 rows").arg(lines.size()).toUtf8()), out.constData());
    }

    void unwritableDataFolderFailsTheRun()
    {
        bufferReadings();
        // A data "folder" below a plain file can be written by nobody, root included.
        QFile blocker(m_dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QProcess run;
        startRun(run, blocker.fileName() + QStringLiteral("/Nimbo"));
        QVERIFY(run.waitForStarted());
        QByteArray err;
        QVERIFY2(spinUntil(
                     [&] {
                         err += run.readAllStandardError();
                         return err.contains("couldn't write to the readings file");
                     },
                     10s),
            err.constData());
        run.terminate(); // SIGTERM
        QVERIFY(spinUntil([&] { return run.state() == QProcess::NotRunning; }, 10s));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 1);
        err += run.readAllStandardError();
        // Told at once, once for the whole streak, and counted at the end.
        QCOMPARE(err.count("couldn't write to the readings file"), 1);
        QVERIFY2(err.contains("of this run could not be written"), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
