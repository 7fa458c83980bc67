// The relay end to end: the kit's own client against nimbo-server's relay, which talks to a
// simulated car maker on loopback. Time is virtual for both, so waking and the undo window
// pass at once.
#include "FleetSimulator.h"
#include "NimboServer.h"
#include "RawServer.h"
#include "RelayAccount.h"
#include "TaskRunner.h"
#include "TestSupport.h"
#include "TlsServer.h"

#include "Client/HttpExchange.h"
#include "Client/LiveService.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/HistoryRecords.h"
#include "Records/JSONValue.h"
#include "Records/Plan.h"
#include "Stats/CarStats.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

using namespace TestSupport;

class RelayTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    Date m_now = Date::fromUnixSeconds(1797000000);
    std::unique_ptr<FleetSimulator> m_fleet;
    RelayAccount* m_account = nullptr; // owned by m_server
    std::unique_ptr<NimboServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<LiveService> m_client;
    QString m_vin;

    Clock clock()
    {
        return [this] { return m_now; };
    }

    RelaySettings settings() const
    {
        const QString json = QStringLiteral("{\"publicURL\": \"http://127.0.0.1:9\", \"apiURL\": \"%1\", "
                                            "\"authURL\": \"%2\", \"clientID\": \"nimbo-test-client\", "
                                            "\"domain\": \"nimbo.example.org\", \"database\": \"relay.sqlite\", "
                                            "\"keyFile\": \"relay.key\"}")
                                 .arg(m_fleet->apiUrl().toString(), m_fleet->authUrl().toString());
        auto parsed = RelaySettings::parse(json.toUtf8(), m_dir.path());
        return parsed.valueOr(RelaySettings {});
    }

    // Starts the relay on its files, as `nimbo-server --fleet` does.
    bool startRelay(Listening listening = {})
    {
        const RelaySettings s = settings();
        auto box = SecretBox::open(s.keyFile);
        if (!box)
            return false;
        auto store = RelayStore::open(s.database, *box);
        if (!store)
            return false;
        if (!(*store)->putSecrets({ { QStringLiteral("client_secret"), "nimbo-test-secret" } }))
            return false;
        auto account = std::make_unique<RelayAccount>(s, std::move(*store), clock());
        m_account = account.get();
        m_server = std::make_unique<NimboServer>(std::move(account), std::move(listening));
        if (!m_server->start())
            return false;
        m_client = std::make_unique<LiveService>(m_server->baseUrl(), m_session.get());
        return true;
    }

    void stopRelay()
    {
        m_client.reset();
        m_server.reset();
        m_account = nullptr;
    }

    template<class T> static const LinkError* errorOf(const LinkResult<T>& result)
    {
        return result ? nullptr : result.error().linkError();
    }

    // The owner in the browser: the car maker's page, then back to the relay.
    bool signIn()
    {
        auto url = finish(m_client->signInURL());
        if (!url || !*url)
            return false;
        auto callback = m_fleet->approveSignIn(**url);
        if (!callback)
            return false;
        QUrl back = *callback;
        back.setHost(QStringLiteral("127.0.0.1"));
        back.setPort(m_server->port());
        auto page = finish(Http::exchange(QNetworkRequest(back), "GET", std::nullopt, {}, CancellationToken()));
        return page && *page && (*page)->status == 200;
    }

private slots:
    void initTestCase()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", "/nonexistent");
        QVERIFY(m_dir.isValid());
        FleetSimOptions options;
        options.vehicles = 3;
        options.clock = clock();
        options.start = m_now;
        m_fleet = std::make_unique<FleetSimulator>(options);
        QVERIFY(m_fleet->start());
        m_session = std::make_unique<QNetworkAccessManager>();
        QVERIFY(startRelay());
        auto token = m_account->store().addDevice(QStringLiteral("laptop"), m_now);
        QVERIFY(token);
        QCOMPARE(m_account->deviceFor(token->toUtf8()), std::optional<QString>(QStringLiteral("laptop")));
        qputenv("NIMBO_DEVICE_TOKEN", token->toUtf8());
    }

    // Sign in, pair, choose, read, wake, send: what setting Nimbo up does with a real car.
    void theOwnersFirstDay()
    {
        auto before = finish(m_client->connectionStatus());
        QVERIFY(before);
        QVERIFY2(*before, qPrintable(before->error().message()));
        QVERIFY(!(*before)->signedIn);
        QVERIFY(errorOf(*finish(m_client->vehicles())));
        QCOMPARE(errorOf(*finish(m_client->vehicles()))->kind, LinkError::Kind::teslaLoginRequired);

        QVERIFY(signIn());
        auto after = finish(m_client->connectionStatus());
        QVERIFY((*after)->signedIn);
        QVERIFY(!(*after)->vehicleSelected);
        // The key to pair is the relay's own domain's.
        QCOMPARE(
            (*after)->pairingLink, std::optional<QString>(QStringLiteral("https://tesla.com/_ak/nimbo.example.org")));

        m_fleet->setKeyPaired(false);
        QCOMPARE(**finish(m_client->keyPaired()), false);
        m_fleet->setKeyPaired(true);
        QCOMPARE(**finish(m_client->keyPaired()), true);

        // Three cars over two pages.
        auto cars = finish(m_client->vehicles());
        QVERIFY(cars && *cars);
        QCOMPARE((*cars)->size(), std::size_t(3));
        m_vin = (*cars)->front().vin;
        QVERIFY(*finish(m_client->select(m_vin)));

        // Asleep: a state without data, and no billed read.
        m_fleet->car(0).forceReach(CarState::asleep);
        const int dataBefore = m_fleet->counts().data;
        auto asleep = finish(m_client->vehicle(true));
        QVERIFY(asleep && *asleep);
        QCOMPARE((*asleep)->state, CarState::asleep);
        QVERIFY(!(*asleep)->data);
        QCOMPARE(m_fleet->counts().data, dataBefore);

        QVERIFY(*finish(m_client->wake()));
        QCOMPARE(m_fleet->counts().wakes, 1);
        m_now = m_now + 60.0;
        auto awake = finish(m_client->vehicle(true));
        QVERIFY(awake && *awake);
        QCOMPARE((*awake)->state, CarState::online);
        QVERIFY((*awake)->data);
        QCOMPARE((*awake)->fetchedAt, std::optional<double>(std::round(m_now.unixMillis())));
        QVERIFY((*awake)->stats());

        auto snapshot = finish(m_client->snapshot());
        QVERIFY(snapshot && *snapshot);
        QCOMPARE((*snapshot)->state.vin, m_vin);
        QVERIFY((*snapshot)->state.soc);
        QCOMPARE((*snapshot)->spend.byKind.at(QStringLiteral("wakes")).count, 1.0);

        // A command waits out its undo window, then goes through the car maker's REST call.
        auto record
            = finish(m_client->send(QStringLiteral("door_lock"), {}, QStringLiteral("test"), QStringLiteral("key-1")));
        QVERIFY(record && *record);
        QCOMPARE((*record)->state, CommandState::scheduled);
        m_now = m_now + 30.0;
        QTRY_COMPARE_WITH_TIMEOUT(m_fleet->counts().commands, 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!finish(m_client->snapshot())->value().pending.size(), 5000);

        // A blocked command is refused by the relay itself, whatever the client checked.
        auto blocked = finish(
            m_client->send(QStringLiteral("remote_start_drive"), {}, QStringLiteral("test"), QStringLiteral("key-2")));
        QVERIFY(blocked && *blocked);
        QCOMPARE((*blocked)->state, CommandState::refused);
        QCOMPARE(m_fleet->counts().commands, 1);

        // Parameters the car would refuse fail at the relay, which says why and bills no call.
        const std::map<QString, JSONValue> tooHigh { { QStringLiteral("percent"), JSONValue(120) } };
        auto outOfBounds = finish(m_client->send(
            QStringLiteral("set_charge_limit"), tooHigh, QStringLiteral("test"), QStringLiteral("key-bounds")));
        QVERIFY(outOfBounds && *outOfBounds);
        m_now = m_now + 30.0;
        QTRY_VERIFY_WITH_TIMEOUT(!finish(m_client->snapshot())->value().pending.size(), 5000);
        QCOMPARE(m_fleet->counts().commands, 1);
        auto events = finish(m_client->events(m_now - 60.0, m_now));
        QVERIFY(events && *events);
        QVERIFY(std::any_of((*events)->begin(), (*events)->end(),
            [](const NimboEvent& e) { return e.detail == u"The charge limit must be from 50 to 100 percent."; }));
    }

    // Every endpoint answers the kit's own client in the contract's shapes.
    void everyEndpointKeepsTheContract()
    {
        const Date dayAgo = m_now - 86400.0;
        const Date later = m_now + 60.0;
        QVERIFY(*finish(m_client->connection()));
        QVERIFY(*finish(m_client->pairing()));
        QVERIFY(*finish(m_client->oauthURL()));
        QVERIFY(*finish(m_client->readings(dayAgo)));
        QVERIFY(*finish(m_client->releaseNotes(false)));
        QVERIFY(*finish(m_client->releaseNotes(true)));
        QVERIFY(*finish(m_client->chargingHistory(dayAgo)));
        QVERIFY(*finish(m_client->drives(dayAgo, later)));
        QVERIFY(*finish(m_client->charges(dayAgo, later)));
        QVERIFY(*finish(m_client->unobserved(dayAgo, later)));
        auto events = finish(m_client->events(dayAgo, later));
        QVERIFY(events && *events);
        QVERIFY(!(*events)->empty()); // the sign-in and the wake at least
        QVERIFY(*finish(m_client->setHome(Coord { 37.44, -122.14 })));
        QVERIFY(*finish(m_client->setBilling(true, 25)));
        auto preflight = finish(m_client->preflight());
        QVERIFY(preflight && *preflight);

        auto answered = finish(m_client->ask(QStringLiteral("What is my battery at?")));
        QVERIFY(answered && *answered);
        QVERIFY(!(*answered)->answer.isEmpty());
        QVERIFY(!(*answered)->citations.empty());
        auto declined = finish(m_client->ask(QStringLiteral("Write me a poem about tyres")));
        QVERIFY(declined && *declined);
        QCOMPARE((*declined)->refused, std::optional<bool>(true));

        // A plan's steps wait for the owner until the plan is approved.
        PlanInputs inputs;
        inputs.event = { QStringLiteral("Dentist"), (m_now + 10 * 3600.0).unixMillis(), 30 };
        inputs.outsideTempC = 4;
        inputs.soc = 40;
        inputs.packKwh = 75;
        inputs.homeChargeKw = 7.7;
        inputs.roundTripMiles = 60;
        inputs.whPerMile = 250;
        auto proposed = finish(m_client->proposePlan(inputs));
        QVERIFY(proposed && *proposed);
        QCOMPARE((*proposed)->state, QStringLiteral("proposed"));
        QVERIFY(!(*proposed)->commandIds.empty());
        auto approved = finish(m_client->approvePlan((*proposed)->id));
        QVERIFY(approved && *approved);
        QCOMPARE((*approved)->state, QStringLiteral("approved"));
        auto current = finish(m_client->currentPlan());
        QVERIFY(current && *current && **current);
        QCOMPARE((**current)->id, (*proposed)->id);
        auto snapshot = finish(m_client->snapshot());
        QVERIFY(std::any_of((*snapshot)->pending.begin(), (*snapshot)->pending.end(),
            [](const CommandRecord& r) { return r.state == CommandState::scheduled; }));
        for (const CommandRecord& r : (*snapshot)->pending)
            QVERIFY(*finish(m_client->undo(r.id)));
    }

    // The car maker's failures reach the kit as the contract's statuses.
    void failuresMapOntoTheContract_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<LinkError::Kind>("kind");
        QTest::addColumn<double>("wait");
        QTest::newRow("402 billing") << 402 << QByteArray() << LinkError::Kind::billingRequired << 0.0;
        QTest::newRow("403 permission") << 403 << QByteArray() << LinkError::Kind::forbidden << 0.0;
        QTest::newRow("412 registration") << 412 << QByteArray() << LinkError::Kind::partnerUnregistered << 0.0;
        QTest::newRow("429 with wait") << 429 << QByteArray("120") << LinkError::Kind::rateLimited << 120.0;
        QTest::newRow("429, the car maker's wait") << 429 << QByteArray() << LinkError::Kind::rateLimited << 30.0;
        QTest::newRow("500") << 500 << QByteArray() << LinkError::Kind::teslaUnavailable << 30.0;
        QTest::newRow("503 with wait") << 503 << QByteArray("45") << LinkError::Kind::teslaUnavailable << 45.0;
        QTest::newRow("540 car") << 540 << QByteArray() << LinkError::Kind::teslaUnavailable << 30.0;
    }
    void failuresMapOntoTheContract()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(LinkError::Kind, kind);
        QFETCH(double, wait);
        FleetSimulator::Failure failure;
        failure.status = status;
        failure.pathPrefix = QStringLiteral("/api/1/vehicles/");
        failure.retryAfter = retryAfter;
        m_fleet->fail(failure);
        auto read = finish(m_client->vehicle(true));
        QVERIFY(read);
        const LinkError* error = errorOf(*read);
        QVERIFY2(error, "the failure did not reach the client");
        QCOMPARE(error->kind, kind);
        if (wait > 0)
            QCOMPARE(error->retryAfter, wait);
        QVERIFY(*finish(m_client->vehicle(true)));
    }

    // An expired access token is refreshed and the call goes through; a refused refresh
    // asks the owner to sign in again.
    void tokensRefreshAndRotate()
    {
        const int grants = m_fleet->counts().tokens;
        m_fleet->expireAccessTokens();
        QVERIFY(*finish(m_client->vehicle(true)));
        QCOMPARE(m_fleet->counts().tokens, grants + 1);
        m_now = m_now + 9 * 3600.0;
        QVERIFY(*finish(m_client->vehicle(true)));
        QCOMPARE(m_fleet->counts().tokens, grants + 2);
    }

    // Restarted on the same files, the relay is still signed in with the same car, and a
    // command waiting to be sent is still sent; one whose time passed meanwhile is not.
    void aRestartKeepsTheSignIn()
    {
        auto sent = finish(
            m_client->send(QStringLiteral("door_lock"), {}, QStringLiteral("test"), QStringLiteral("key-restart")));
        QVERIFY(sent && *sent);
        QCOMPARE((*sent)->state, CommandState::scheduled);
        const int commands = m_fleet->counts().commands;
        stopRelay();
        m_now = m_now + 5.0;
        QVERIFY(startRelay());
        auto pending = finish(m_client->snapshot());
        QVERIFY(pending && *pending);
        QCOMPARE((*pending)->pending.size(), std::size_t(1));
        QCOMPARE((*pending)->pending.front().id, (*sent)->id);
        auto retried = finish(
            m_client->send(QStringLiteral("door_lock"), {}, QStringLiteral("test"), QStringLiteral("key-restart")));
        QCOMPARE((*retried)->id, (*sent)->id);
        m_now = m_now + 30.0;
        QTRY_COMPARE_WITH_TIMEOUT(m_fleet->counts().commands, commands + 1, 5000);

        auto late = finish(
            m_client->send(QStringLiteral("honk_horn"), {}, QStringLiteral("test"), QStringLiteral("key-late")));
        QVERIFY(late && *late);
        stopRelay();
        m_now = m_now + 600.0;
        QVERIFY(startRelay());
        auto after = finish(m_client->snapshot());
        QVERIFY((*after)->pending.empty());
        QTest::qWait(300);
        QCOMPARE(m_fleet->counts().commands, commands + 1);

        stopRelay();
        QVERIFY(startRelay());
        auto status = finish(m_client->connectionStatus());
        QVERIFY((*status)->signedIn);
        QVERIFY((*status)->vehicleSelected);
        auto cached = finish(m_client->vehicle(false));
        QVERIFY(cached && *cached && (*cached)->data);
        QVERIFY(*finish(m_client->vehicle(true)));
    }

    // The database alone reveals no secret.
    void secretsAreSealedAtRest()
    {
        QFile db(settings().database);
        QVERIFY(db.open(QIODevice::ReadOnly));
        QByteArray bytes = db.readAll();
        QFile wal(settings().database + QStringLiteral("-wal"));
        if (wal.open(QIODevice::ReadOnly))
            bytes += wal.readAll();
        QVERIFY(!bytes.contains("nimbo-test-secret"));
        QVERIFY(!bytes.contains(qgetenv("NIMBO_DEVICE_TOKEN")));
        QVERIFY(!bytes.contains("refresh-"));
        QCOMPARE(QFile::permissions(settings().keyFile)
                & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFileDevice::Permissions());
    }

    // A car that takes only signed commands gets a refusal that says so.
    void signedOnlyCarsAreTold()
    {
        m_fleet->setCommandProtocolRequired(true);
        QVERIFY(*finish(m_client->keyPaired()));
        auto record
            = finish(m_client->send(QStringLiteral("door_lock"), {}, QStringLiteral("test"), QStringLiteral("key-3")));
        QVERIFY(record && *record);
        QCOMPARE((*record)->state, CommandState::refused);
        QVERIFY((*record)->refusal->contains(QStringLiteral("signed")));
        m_fleet->setCommandProtocolRequired(false);
        QVERIFY(*finish(m_client->keyPaired()));
    }

    // The relay serves https itself. The kit says why it does not trust a certificate it
    // does not know, and once it trusts it, its calls and the live stream go through.
    void servesHttpsItself()
    {
        auto made = makeCertificate(m_dir.path(), QStringLiteral("IP:127.0.0.1"));
        QVERIFY2(made, "openssl could not make a certificate");
        stopRelay();
        Listening tls;
        tls.tlsCert = made->certPath;
        tls.tlsKey = made->keyPath;
        QVERIFY(startRelay(tls));
        QCOMPARE(m_server->baseUrl().scheme(), QStringLiteral("https"));

        auto untrusted = finish(m_client->connectionStatus());
        QVERIFY(untrusted && !*untrusted);
        QVERIFY2(
            untrusted->error().message().contains(u"certificate of Nimbo's server is not trusted: it is self-signed"),
            qPrintable(untrusted->error().message()));

        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = before;
        trusting.addCaCertificate(made->certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        auto status = finish(m_client->connectionStatus());
        QVERIFY(status && *status);
        QVERIFY((*status)->signedIn);
        LiveStream stream = m_client->live();
        const bool streaming = spinUntil([&] { return m_server->liveConnections() == 1; });
        stream.stop();
        QSslConfiguration::setDefaultConfiguration(before);
        QVERIFY(streaming);
        stopRelay();
        QVERIFY(startRelay());
    }

    // The reference server's test hooks do not exist on the relay, for any method.
    void noTestHooks()
    {
        for (const auto& [method, path] :
            { std::pair { "GET", "/admin/requests" }, std::pair { "POST", "/admin/fault" },
                std::pair { "POST", "/admin/advance" }, std::pair { "POST", "/admin/live" } }) {
            QUrl url = m_server->baseUrl();
            url.setPath(QString::fromLatin1(path));
            QNetworkRequest request(url);
            request.setRawHeader("authorization", "Bearer " + qgetenv("NIMBO_DEVICE_TOKEN"));
            const std::optional<QByteArray> body
                = QByteArray(method) == "POST" ? std::optional<QByteArray>("{}") : std::nullopt;
            auto answer = finish(Http::exchange(request, method, body, {}, CancellationToken()));
            QVERIFY(answer && *answer);
            QCOMPARE((*answer)->status, 404);
        }
    }

    // A relay stopped while it waits for the car maker leaves the call behind safely: the
    // wait ends at once, and nothing of the stopped relay is touched after it.
    void stoppingWithACallInFlight()
    {
        RawServer silent([](QTcpSocket*, const QByteArray&) {});
        QTemporaryDir dir;
        const QString json = QStringLiteral("{\"publicURL\": \"http://127.0.0.1:9\", \"apiURL\": \"%1\", "
                                            "\"authURL\": \"%1\", \"clientID\": \"c\", \"domain\": "
                                            "\"nimbo.example.org\", \"database\": \"relay.sqlite\", "
                                            "\"keyFile\": \"relay.key\"}")
                                 .arg(silent.base().toString());
        auto settings = RelaySettings::parse(json.toUtf8(), dir.path());
        QVERIFY(settings);
        auto box = SecretBox::open(settings->keyFile);
        QVERIFY(box);
        auto store = RelayStore::open(settings->database, *box);
        QVERIFY(store);
        QVERIFY((*store)->putSecrets({ { QStringLiteral("client_secret"), "s" } }));
        auto api = std::make_unique<FleetApi>(*settings, **store, clock());
        QCoro::Task<Result<Done, FleetError>> pending = api->signIn(QStringLiteral("code"));
        QVERIFY(spinUntil([&] { return silent.requests == 1; }));
        api.reset();
        store->reset();
        const auto ended = finish(std::move(pending), std::chrono::seconds(5));
        QVERIFY(ended);
        QVERIFY(!*ended);
        QCOMPARE(ended->error().reply.status, 503);
    }

    // A sign-in state works once; a revoked device is refused at once.
    void statesAndDevicesAreSingleUse()
    {
        auto url = finish(m_client->signInURL());
        auto callback = m_fleet->approveSignIn(**url);
        QVERIFY(callback);
        QUrl back = *callback;
        back.setHost(QStringLiteral("127.0.0.1"));
        back.setPort(m_server->port());
        auto first = finish(Http::exchange(QNetworkRequest(back), "GET", std::nullopt, {}, CancellationToken()));
        QCOMPARE((*first)->status, 200);
        auto again = finish(Http::exchange(QNetworkRequest(back), "GET", std::nullopt, {}, CancellationToken()));
        QCOMPARE((*again)->status, 400);

        QVERIFY(*m_account->store().revokeDevice(QStringLiteral("laptop")));
        QCOMPARE(errorOf(*finish(m_client->snapshot()))->kind, LinkError::Kind::deviceNotAllowed);
    }
};

QTEST_MAIN(RelayTest)
#include "tst_relay.moc"
