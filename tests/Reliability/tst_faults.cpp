// The host and its store against the reference server playing every fault it knows:
// each failure ends in the phase or the store error the owner is meant to see, nothing
// crashes, and nothing hammers the server afterwards (the server's request recorder
// counts what was sent).
//
// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Client/LiveService.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboServer.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Records/LiveMessage.h"

#include "TaskRunner.h"
#include "TestSupport.h"
#include "VirtualTime.h"

#include <map>
#include <set>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {

using Case = ConnectionPhase::Case;
using FixKind = FixAction::Kind;

const QString livePath = QStringLiteral("/nimbo/api/live");

QCoro::Task<void> startAndMark(Host* host, std::shared_ptr<bool> done)
{
    co_await host->start();
    *done = true;
}

// Where a command stands in its life (the finished states all last): a record never
// goes back.
int lifecycleRank(CommandState state)
{
    static const std::vector<CommandState> order { CommandState::awaiting_confirm, CommandState::scheduled,
        CommandState::sending };
    const auto at = std::find(order.begin(), order.end(), state);
    return static_cast<int>(at - order.begin());
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<NimboServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<LiveService> m_service;
    std::shared_ptr<MemorySettingsStore> m_defaults;
    std::shared_ptr<MemorySettingsStore> m_shared;

    QString readingsPath() const { return m_dir.filePath(QStringLiteral("readings.jsonl")); }

    std::unique_ptr<Host> makeHost(Clock now = systemNow, Sleep sleep = sleepFor)
    {
        Host::Options options;
        options.link = m_service;
        options.service = m_service;
        options.defaults = m_defaults;
        options.shared = m_shared;
        options.readingsPath = readingsPath();
        options.now = std::move(now);
        options.sleep = std::move(sleep);
        return std::make_unique<Host>(std::move(options));
    }

    // A fault on every API path (or those under `path`) until cleared.
    void addFault(const QString& name, const QByteArray& retryAfter = {}, int delayMs = 2000, int frames = 1)
    {
        auto fault = parseFault(name);
        QVERIFY2(fault.ok(), qPrintable(name));
        fault->retryAfter = retryAfter;
        fault->delayMs = delayMs;
        fault->frames = frames;
        m_server->addFault(*fault);
    }

    // The simulated car's reachability, through the server's test hook.
    void forceCar(const char* state)
    {
        QNetworkRequest request(m_server->baseUrl().resolved(QUrl(QStringLiteral("/admin/car"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("authorization", "Bearer " + m_server->deviceToken().toUtf8());
        QNetworkReply* reply = m_network->post(request, QByteArray("{\"state\":\"") + state + "\"}");
        QVERIFY(spinUntil([&] { return reply->isFinished(); }));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }

    int requests(const std::function<bool(const SeenRequest&)>& which) const
    {
        int n = 0;
        for (const SeenRequest& r : m_server->seenRequests())
            n += which(r) ? 1 : 0;
        return n;
    }
    int apiRequests() const
    {
        return requests([](const SeenRequest& r) { return r.path != livePath; });
    }
    int liveAttempts() const
    {
        return requests([](const SeenRequest& r) { return r.path == livePath; });
    }
    int freshReads() const
    {
        return requests(
            [](const SeenRequest& r) { return r.path.endsWith(u"/vehicle") && r.query.contains(u"mode=fresh"); });
    }

    int backfills() const
    {
        return requests([](const SeenRequest& r) { return r.path.endsWith(u"/vehicle/readings"); });
    }
    // The host's live stream is connected and has back-filled what its start missed.
    bool streaming()
    {
        return spinUntil([&] { return m_server->liveConnections() == 1 && backfills() >= 2; });
    }

    // Moves the simulated car on, awake, until the server has pushed a reading that the
    // host took in as a row.
    bool nextReading(Host& host)
    {
        const int before = host.rowsTaken();
        for (int attempt = 0; attempt < 6 && host.rowsTaken() == before; ++attempt) {
            forceCar("online");
            m_server->skip(301);
            spinUntil([&] { return host.rowsTaken() > before; }, 1s);
        }
        return host.rowsTaken() > before;
    }

    // API requests the server receives while the test waits: a busy loop shows up as
    // hundreds on loopback.
    int apiRequestsDuring(std::chrono::milliseconds wait)
    {
        m_server->clearSeenRequests();
        spinUntil([] { return false; }, wait);
        return apiRequests();
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(readingsPath());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", "/nonexistent");
        ServerOptions options;
        options.seed = 11;
        options.speed = 60;
        m_server = std::make_unique<NimboServer>(options);
        QVERIFY(m_server->start());
        qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8());
        m_network = std::make_unique<QNetworkAccessManager>();
        m_service = std::make_shared<LiveService>(m_server->baseUrl(), m_network.get());
        m_defaults = std::make_shared<MemorySettingsStore>();
        m_shared = std::make_shared<MemorySettingsStore>();
    }

    void cleanup()
    {
        m_service.reset();
        m_server.reset();
        // Lets sockets and replies of the last test go before the next server starts.
        spinUntil([] { return false; }, 50ms);
        m_network.reset();
        qunsetenv("NIMBO_DEVICE_TOKEN");
    }

    void everyErrorStatus_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("retryAfter"); // replaces the fault's own header
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("message"); // the phase's problem
        QTest::addColumn<int>("fix");
        QTest::addColumn<double>("wait"); // seconds to the retry the phase names
        QTest::addColumn<QString>("storeError"); // empty: the decoder's own sentence

        const QString slowDown = QStringLiteral("Tesla asked Nimbo to slow down.");
        const QString noAnswer = QStringLiteral("Tesla or the car didn't answer.");
        const auto limited = [&](const char* row, const char* fault, QByteArray header, double wait) {
            QTest::newRow(row) << QString::fromLatin1(fault) << header << int(Case::rateLimited) << QString() << -1
                               << wait << slowDown;
        };
        const auto problem = [](const char* row, const char* fault, QByteArray header, const QString& message,
                                 FixKind fix, double wait = 0, QString storeError = QStringLiteral("=")) {
            QTest::newRow(row) << QString::fromLatin1(fault) << header << int(Case::error) << message << int(fix)
                               << wait << (storeError == u"=" ? message : storeError);
        };

        limited("429 retry-after 5", "rate-limit", {}, 5);
        limited("429 retry-after 120", "rate-limit", "120", 120);
        limited("429 without retry-after", "rate-limit-no-retry", {}, 60);
        limited("429 retry-after a date", "rate-limit", "Wed, 21 Oct 2026 07:28:00 GMT", 60);
        limited("429 retry-after 0", "rate-limit", "0", 0);
        limited("429 retry-after negative", "rate-limit", "-30", 0);
        limited("429 retry-after beyond a day", "rate-limit", "1e308", 86400);
        problem("500", "server-error", {}, noAnswer, FixKind::retryAt, 30);
        problem("503 retry-after 3", "unavailable", {}, noAnswer, FixKind::retryAt, 3);
        problem("503 retry-after 0", "unavailable", "0", noAnswer, FixKind::retryAt, 0);
        problem("502 body not JSON", "bad-gateway", {}, noAnswer, FixKind::retryAt, 30);
        problem("401 sign-in expired", "login-required", {}, QStringLiteral("Tesla sign-in expired."), FixKind::signIn);
        problem("401 device not allowed", "unauthorized", {},
            QStringLiteral("This computer isn't allowed to talk to Nimbo yet."), FixKind::allowThisMac);
        problem("402", "billing", {}, QStringLiteral("Tesla paused API access for billing."), FixKind::openBilling);
        problem(
            "403", "forbidden", {}, QStringLiteral("Tesla refused: Nimbo is missing a permission."), FixKind::signIn);
        problem("409 no vehicle", "no-vehicle", {}, QStringLiteral("No car is selected."), FixKind::retry);
        problem("409 other code", "conflict", {}, QStringLiteral("Nimbo's server said 409."), FixKind::retry);
        problem("412", "partner-unregistered", {}, QStringLiteral("Nimbo's Tesla partner registration is missing."),
            FixKind::retry);
        problem("404", "not-found", {}, QStringLiteral("Nimbo's server said 404."), FixKind::retry);
        // The reader's own reason follows.
        const QString unreadable = QStringLiteral("Nimbo could not read the server's answer to /connection: ");
        problem("200 not JSON", "bad-body", {}, unreadable, FixKind::retry, 0, {});
        problem("200 wrong shape", "wrong-shape", {}, unreadable, FixKind::retry, 0, {});
        QTest::newRow("connection closed without an answer")
            << QStringLiteral("drop") << QByteArray() << int(Case::offline) << QString() << -1 << 0.0
            << QStringLiteral("SERVER is not answering.");
    }

    void everyErrorStatus()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, phase);
        QFETCH(QString, message);
        QFETCH(int, fix);
        QFETCH(double, wait);
        QFETCH(QString, storeError);

        addFault(fault, retryAfter);
        auto host = makeHost();
        const Date before = systemNow();
        QVERIFY(finish(host->start(), 20s));
        const ConnectionPhase& now = host->connection().phase();
        QCOMPARE(int(now.kind()), phase);
        if (const auto* limited = now.as<ConnectionPhase::RateLimited>())
            QVERIFY2(
                std::abs(limited->retryAt - before - wait) < 3, qPrintable(QString::number(limited->retryAt - before)));
        if (const auto* failed = now.as<ConnectionPhase::Failed>()) {
            if (message.endsWith(u' '))
                QVERIFY2(failed->problem.message.startsWith(message), qPrintable(failed->problem.message));
            else
                QCOMPARE(failed->problem.message, message);
            QCOMPARE(int(failed->problem.fix.kind), fix);
            if (failed->problem.fix.kind == FixKind::retryAt)
                QVERIFY(std::abs(failed->problem.fix.date - before - wait) < 3);
        }

        // The store says the same in its one error text.
        CarStore* store = host->store();
        QVERIFY(spinUntil([&] { return store->lastError().has_value(); }));
        if (storeError.isEmpty())
            QVERIFY(!store->lastError()->isEmpty());
        else
            QCOMPARE(*store->lastError(),
                QString(storeError)
                    .replace(QStringLiteral("SERVER"),
                        QStringLiteral("Nimbo's server at ") + m_server->baseUrl().toString()));

        // Settled: no retry before the time the server named, however small it named it.
        const int later = apiRequestsDuring(500ms); // at most the stream's back-fill
        QVERIFY2(later <= 2, qPrintable(QStringLiteral("%1 requests in 0.5 s").arg(later)));
    }

    void serverStopsAnsweringMidRequest()
    {
        forceCar("online");
        addFault(QStringLiteral("slow@/connection"), {}, 60000);
        auto host = makeHost();
        auto started = std::make_shared<bool>(false);
        startAndMark(host.get(), started);
        QVERIFY(spinUntil(
            [&] { return requests([](const SeenRequest& r) { return r.path.endsWith(u"/connection"); }) > 0; }, 20s));
        QVERIFY(streaming()); // the store has settled
        QVERIFY(!*started);

        // The network goes away while the server sits on the request: offline at once,
        // and the hung check lets go.
        QVERIFY(finish(host->connection().networkChanged(false)));
        QCOMPARE(host->connection().phase().kind(), Case::offline);
        QVERIFY(spinUntil([&] { return *started; }, 2s));
        QCOMPARE(apiRequestsDuring(700ms), 0);

        // The network comes back and the server answers again.
        m_server->clearFaults();
        QVERIFY(finish(host->connection().networkChanged(true), 20s));
        QCOMPARE(host->connection().phase().kind(), Case::connected);
    }

    void hostGoesWhileTheServerHangs()
    {
        addFault(QStringLiteral("slow"), {}, 1200);
        auto host = makeHost();
        auto started = std::make_shared<bool>(false);
        startAndMark(host.get(), started);
        QVERIFY(spinUntil([&] { return apiRequests() >= 1; }, 10s));
        host->stop();
        QVERIFY(spinUntil([&] { return *started; }, 2s));
        host.reset();
        // The late answers arrive for a host that is gone, and change nothing.
        spinUntil([] { return false; }, 1500ms);
        QVERIFY(!QFile::exists(readingsPath()));
    }

    void streamDroppedEveryFewFrames()
    {
        forceCar("online");
        auto host = makeHost();
        QVERIFY(finish(host->start(), 20s));
        CarStore* store = host->store();
        QVERIFY(spinUntil([&] { return store->snapshot().has_value() && m_server->liveConnections() == 1; }));
        std::map<QString, std::vector<CommandState>> applied;
        store->onMessage = [&](const LiveMessage& message) {
            if (const CommandRecord* record = message.command())
                applied[record->id].push_back(record->state);
        };

        // Every connection from now on is dropped one frame after its opening.
        auto drop = parseFault(QStringLiteral("live-drop"));
        drop->remaining = 1000;
        drop->frames = 2;
        m_server->addFault(*drop);
        m_server->clearSeenRequests();

        std::set<QString> ids;
        for (int i = 0; i < 5; ++i) {
            const auto record = finish(store->send(QStringLiteral("honk_horn"), {}, QStringLiteral("reliability")));
            QVERIFY(record && *record);
            ids.insert((*record)->id);
            forceCar("online");
            spinUntil([] { return false; }, 400ms);
        }
        // Every command is sent within seconds of simulated time; the stream catches up
        // on what it missed while it was away at its next connection.
        const auto allSent = [&] {
            for (const QString& id : ids) {
                const auto it = store->commands().find(id);
                if (it == store->commands().end() || it->second.state != CommandState::sent)
                    return false;
            }
            return true;
        };
        QVERIFY(spinUntil(allSent, 20s));
        QVERIFY2(liveAttempts() >= 2, qPrintable(QString::number(liveAttempts())));

        // No record went back in its life, and each reached "sent" once for the pulse.
        for (const auto& [id, states] : applied)
            for (std::size_t k = 1; k < states.size(); ++k)
                QVERIFY2(lifecycleRank(states[k]) >= lifecycleRank(states[k - 1]), qPrintable(id));
        QCOMPARE(store->pulse(), int(ids.size()));
    }

    void reconnectionsLeakNoDescriptor()
    {
        // A stream that waits a twentieth of the usual second between connections.
        LiveService service(m_server->baseUrl(), m_network.get(),
            [](double seconds, CancellationToken cancel) { return sleepFor(seconds / 20, std::move(cancel)); });
        LiveStream stream = service.live();
        QVERIFY(spinUntil([&] { return stream.connections() == 1 && m_server->liveConnections() == 1; }));
        const auto descriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
        const auto before = descriptors();

        auto drop = parseFault(QStringLiteral("live-drop"));
        drop->remaining = 30;
        m_server->addFault(*drop);
        QVERIFY(spinUntil([&] { return stream.connections() == 31 && m_server->liveConnections() == 1; }, 20s));
        spinUntil([] { return false; }, 100ms); // sockets closed on both ends are let go
        QCOMPARE(descriptors(), before);
        QVERIFY(stream.pending() >= 30); // every connection opened with a snapshot
    }

    void readingsMissedWhileTheStreamWasAwayAreFilledIn()
    {
        forceCar("online");
        auto host = makeHost();
        QVERIFY(finish(host->start(), 20s));
        QVERIFY(streaming());

        // The connection drops, and the server buffers a reading before the stream is back.
        auto drop = parseFault(QStringLiteral("live-drop"));
        drop->remaining = 1;
        m_server->addFault(*drop);
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 0; }));
        const int before = host->rowsTaken();
        m_server->skip(301);
        QCOMPARE(host->rowsTaken(), before);
        const auto buffered = finish(m_service->readings(Date::fromUnixSeconds(0)));
        QVERIFY(buffered && buffered->ok() && !(*buffered)->empty());
        const Date missed = Date::fromUnixMillis((*buffered)->back().at);
        m_server->clearSeenRequests();

        QVERIFY(spinUntil([&] { return host->rowsTaken() > before; }, 5s));
        const auto last = host->log().lastAt();
        QVERIFY(last && !(*last < missed));
        QCOMPARE(backfills(), 1); // once, on the new connection
    }

    void answerOvertakenByTheStream()
    {
        forceCar("online");
        auto host = makeHost();
        QVERIFY(finish(host->start(), 20s));
        CarStore* store = host->store();
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }));

        // The answer to the send comes late: by then the stream has told of the command
        // being sent (the simulated minute passes in a real second).
        auto slow = parseFault(QStringLiteral("slow@/commands"));
        slow->remaining = 1;
        slow->delayMs = 1500;
        m_server->addFault(*slow);
        const auto record = finish(store->send(QStringLiteral("honk_horn"), {}, QStringLiteral("late answer")));
        QVERIFY(record && *record);
        QCOMPARE((*record)->state, CommandState::scheduled); // what the late answer says
        const CommandRecord& held = store->commands().at((*record)->id);
        QCOMPARE(held.state, CommandState::sent);
        QCOMPARE(store->pulse(), 1);
        QVERIFY(!store->inUndoWindow());
    }

    void junkOnTheStreamIsDropped()
    {
        forceCar("online");
        auto host = makeHost();
        QVERIFY(finish(host->start(), 20s));
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }));
        auto junk = parseFault(QStringLiteral("live-junk"));
        junk->remaining = 50;
        m_server->addFault(*junk);
        m_server->pushLiveFrame(QByteArray("\xff\xfe not UTF-8 {", 13));
        m_server->pushLiveFrame(R"({"type":"vehicle","read":{"state":"online","fetchedAt":"soon"}})");
        m_server->pushLiveFrame(R"({"type":"vehicle","read":{"state":"online","data":[1,2]}})");
        m_server->pushLiveFrame(R"({"type":"state","snapshot":null})");
        m_server->pushLiveFrame(QByteArray(300000, '['));

        // Readings still arrive behind the junk and become rows.
        for (int i = 0; i < 3; ++i)
            QVERIFY(nextReading(*host));
        QCOMPARE(m_server->liveConnections(), 1);
        QCOMPARE(host->connection().phase().kind(), Case::connected);
    }

    void tokenRevokedWhileStreaming()
    {
        forceCar("online");
        auto host = makeHost();
        QVERIFY(finish(host->start(), 20s));
        CarStore* store = host->store();
        QVERIFY(streaming());
        std::optional<CarStats> stats = host->connection().stats();
        QVERIFY(stats);

        // The stream's refusal reaches the connection's phase at once, without a key press,
        // and the stream says so itself.
        addFault(QStringLiteral("revoked"));
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 0; }));
        QVERIFY(spinUntil(
            [&] {
                const auto* failed = host->connection().phase().as<ConnectionPhase::Failed>();
                return failed && failed->problem.fix.kind == FixKind::allowThisMac;
            },
            10s));
        const auto* failed = host->connection().phase().as<ConnectionPhase::Failed>();
        QCOMPARE(failed->problem.message,
            QStringLiteral("This computer isn't allowed to talk to Nimbo yet. Nimbo's server said: This device token "
                           "was revoked."));
        QCOMPARE(failed->last, stats); // the dashboard keeps what it knew
        QCOMPARE(store->liveLink().state, LiveLink::State::refused);
        QCOMPARE(store->liveLink().reason, failed->problem.message);
        QVERIFY(finish(store->refresh(), 10s));
        QCOMPARE(*store->lastError(), failed->problem.message);

        // The stream waits longer after each refusal (1, 2, 4 ... s): in these 4 s at most
        // three attempts, each with one question over HTTP, and no read of the car.
        m_server->clearSeenRequests();
        spinUntil([] { return false; }, 4s);
        QVERIFY2(liveAttempts() <= 3, qPrintable(QString::number(liveAttempts())));
        QVERIFY(apiRequests() <= liveAttempts());
        QCOMPARE(freshReads(), 0);

        // A token that is good again is picked up by a later attempt, and the phase is
        // checked again by itself.
        m_server->clearFaults();
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }, 40s));
        QVERIFY(spinUntil([&] { return !host->connection().phase().as<ConnectionPhase::Failed>(); }, 20s));
        QCOMPARE(store->liveLink().state, LiveLink::State::connected);
        QVERIFY(finish(store->refresh(), 10s));
        QVERIFY(!store->lastError());
    }

    void networkDownAndUp()
    {
        forceCar("online");
        auto host = makeHost();
        QVERIFY(finish(host->start(), 20s));
        QVERIFY(streaming());
        CarConnection& connection = host->connection();
        QCOMPARE(connection.phase().kind(), Case::connected);
        QVERIFY(finish(connection.networkChanged(false)));
        QCOMPARE(connection.phase(), ConnectionPhase::offline(connection.stats()));
        QVERIFY(connection.stats());
        QCOMPARE(apiRequestsDuring(700ms), 0); // nothing polls while offline

        QVERIFY(finish(connection.networkChanged(true), 20s));
        QCOMPARE(connection.phase().kind(), Case::connected);
        // Up again while connected: nothing to do.
        m_server->clearSeenRequests();
        QVERIFY(finish(connection.networkChanged(true)));
        QCOMPARE(apiRequests(), 0);

        // The network says it is back but the server cannot be reached yet: one check,
        // offline again, and quiet until the next change.
        QVERIFY(finish(connection.networkChanged(false)));
        addFault(QStringLiteral("drop"));
        m_server->clearSeenRequests();
        QVERIFY(finish(connection.networkChanged(true), 20s));
        QCOMPARE(connection.phase(), ConnectionPhase::offline(connection.stats()));
        QVERIFY(apiRequests() <= 2); // the network layer tries a dropped request once more
        QCOMPARE(apiRequestsDuring(700ms), 0);
        m_server->clearFaults();
        QVERIFY(finish(connection.networkChanged(true), 20s));
        QCOMPARE(connection.phase().kind(), Case::connected);
    }

    void clockJumpsWhileReadingsArrive()
    {
        auto offset = std::make_shared<double>(0);
        forceCar("online");
        auto host = makeHost([offset] { return systemNow() + *offset; });
        QVERIFY(finish(host->start(), 20s));
        QVERIFY(spinUntil([&] { return m_server->liveConnections() == 1; }));
        m_server->clearSeenRequests();

        // Set back by up to a day: readings further ahead than that are refused as out of
        // all reason.
        for (double jump : { 2 * 86400.0, -2 * 86400.0, 3600.0, -86400.0 }) {
            *offset += jump;
            QVERIFY(nextReading(*host));
        }
        QCOMPARE(freshReads(), 0); // the clock moving never makes the host read the car

        // Memory and file hold the same rows, each once.
        const auto rows = host->log().rows();
        std::set<double> times;
        for (const LogRow& row : rows)
            times.insert(row.at.secondsSinceReference);
        QCOMPARE(times.size(), rows.size());
        ReadingsLog again(readingsPath());
        again.waitUntilLoaded();
        QCOMPARE(again.rows().size(), rows.size());
    }

    void clockSetBackDuringAWake()
    {
        // A car with no signal never wakes; the wake gives up after its deadline even
        // when the clock is set back a day while it polls.
        forceCar("offline");
        VirtualTime time;
        auto host = makeHost(time.clock(), time.sleeper());
        bool setBack = false;
        connect(&host->connection(), &CarConnection::phaseChanged, this, [&] {
            if (!setBack && host->connection().phase().kind() == Case::waking) {
                setBack = true;
                time.jump(-86400);
            }
        });
        m_server->clearSeenRequests();
        QVERIFY(time.run(host->connection().wakeTapped()));
        QVERIFY(setBack);
        const auto* failed = host->connection().phase().as<ConnectionPhase::Failed>();
        QVERIFY(failed);
        QCOMPARE(failed->problem.message, QStringLiteral("The car didn't wake. It may have no signal."));
        QVERIFY2(freshReads() <= 20, qPrintable(QString::number(freshReads())));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
