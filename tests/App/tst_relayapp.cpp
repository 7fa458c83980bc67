// The app window against the relay that serves a real car, from a blank configuration to
// the Car place: the relay and a simulated car maker run in this process on loopback, on a
// clock that runs 120 times faster than the real one.
#include "AppHost.h"
#include "AppWindow.h"
#include "CarScreen.h"
#include "FleetSimulator.h"
#include "Keychain.h"
#include "NimboServer.h"
#include "RelayAccount.h"
#include "RelayStore.h"
#include "SecretBox.h"
#include "SetupView.h"
#include "Tour.h"
#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Design/Buttons.h"
#include "Design/CenteredScreen.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboRing/NimboRing.h"
#include "TestSupport.h"
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using TestSupport::spinUntil;

// One journey in a single slot: startRelay() fills m_fleet, m_relay and m_token, and the slot then
// drives the app against them. Members are destroyed in reverse order, so the relay goes before
// the simulator, and the temporary folder goes last, once nothing here can still have files open
// in it.
class TestRelayApp : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared, because the simulator, the relay account and the app each keep a callback that reads
    // it. At 120 times real speed a 30 s wait in the test spans an hour on this clock.
    std::shared_ptr<PacedClock> m_clock = std::make_shared<PacedClock>(systemNow(), 120);
    std::unique_ptr<FleetSimulator> m_fleet;
    std::unique_ptr<NimboServer> m_relay;
    QString m_token;
    QNetworkAccessManager m_browser;
    // Every URL the app asked to open, in order: the sign-in page comes first and the key approval
    // page second.
    QList<QUrl> m_opened;

    void startRelay()
    {
        FleetSimOptions fleet;
        fleet.vehicles = 2;
        fleet.clock = [clock = m_clock] { return clock->now(); };
        fleet.start = m_clock->now();
        m_fleet = std::make_unique<FleetSimulator>(fleet);
        QVERIFY(m_fleet->start());
        // Unpaired before the app connects, so that the journey has to stop at the pairingKey
        // screen.
        m_fleet->setKeyPaired(false);

        // The browser comes back to the relay's public address: its port is known first.
        QTcpServer probe;
        // Port 0 lets the system pick a free one. The probe has to close before the relay can
        // listen on the same number.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        // The port fills %1; the two-argument arg() then fills %2 and %3 in one pass, so a percent
        // sign inside the first URL is not taken for a placeholder.
        const QString json = QStringLiteral("{\"publicURL\": \"http://127.0.0.1:%1\", \"apiURL\": \"%2\", "
                                            "\"authURL\": \"%3\", \"clientID\": \"nimbo-test-client\", "
                                            "\"domain\": \"nimbo.example.org\", \"database\": \"relay.sqlite\", "
                                            "\"keyFile\": \"relay.key\"}")
                                 .arg(port)
                                 .arg(m_fleet->apiUrl().toString(), m_fleet->authUrl().toString());
        auto settings = RelaySettings::parse(json.toUtf8(), m_dir.filePath(QStringLiteral("relay")));
        QVERIFY(settings);
        auto box = SecretBox::open(settings->keyFile);
        QVERIFY(box);
        auto store = RelayStore::open(settings->database, *box);
        QVERIFY(store);
        // The JSON above carries just the client ID; the secret goes into the store, which was
        // opened with the box.
        QVERIFY((*store)->putSecrets({ { QStringLiteral("client_secret"), "nimbo-test-secret" } }));
        // Must come before the store is moved into the account below, after which it can no longer
        // be used here.
        auto token = (*store)->addDevice(QStringLiteral("desktop"), m_clock->now());
        QVERIFY(token);
        m_token = *token;
        auto account
            = std::make_unique<RelayAccount>(*settings, std::move(*store), [clock = m_clock] { return clock->now(); });
        m_relay = std::make_unique<NimboServer>(std::move(account), Listening { QHostAddress(QHostAddress::LocalHost), port });
        QVERIFY(m_relay->start());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before any slot runs, so the app's settings and data land in the temporary folder
        // and not in the developer's own. With the token variable cleared, the keychain below is
        // the one source of a token that the test provides.
        qputenv("NIMBO_CONFIG_DIR", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("NIMBO_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toUtf8());
        qunsetenv("NIMBO_DEVICE_TOKEN");
    }

    // What a new owner does: the server's address and token, sign in at the car maker,
    // choose the car, approve the key, and the Car place shows the car.
    void aNewOwnerReachesTheirCar()
    {
        startRelay();
        auto defaults = std::make_shared<MemorySettingsStore>();
        auto keychain = std::make_shared<ProcessKeychain>();
        // The server address and the token are all the app is given. No account is signed in at
        // the relay yet, hence the signedOut screen first.
        HostSettings(*defaults).set(QStringLiteral("server"), m_relay->baseUrl().toString());
        QVERIFY(keychain->store(m_token));

        AppHost::Options options;
        options.defaults = defaults;
        options.shared = std::make_shared<MemorySettingsStore>();
        options.readingsPath = m_dir.filePath(QStringLiteral("data/readings.jsonl"));
        options.keychain = keychain;
        options.now = [clock = m_clock] { return clock->now(); };
        // Keeps the app's waits in step with options.now: a sleep of 120 s lasts one real second.
        options.sleep = [clock = m_clock](double seconds, CancellationToken cancel) {
            return sleepFor(seconds / clock->speed(), cancel);
        };
        // Stands in for the system browser and tells the two pages apart by host: a loopback URL
        // is really fetched, while the public approval page is never requested and just marks the
        // key as paired.
        options.openURL = [this](const QUrl& url) {
            m_opened << url;
            if (url.host() == u"127.0.0.1") {
                // The car maker's sign-in page sends the browser back to the relay.
                QNetworkReply* reply = m_browser.get(QNetworkRequest(url));
                connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            } else {
                // The owner approves the relay's key in the car maker's phone app.
                m_fleet->setKeyPaired(true);
            }
        };
        AppHost app(std::move(options));
        AppWindow window(app);
        window.resize(760, 640);
        window.show();
        app.start();
        SetupView* setup = window.setup();
        // Polls for up to 30 real seconds and gives false on a timeout, so the QVERIFY around it
        // names the screen that never came.
        const auto onScreen = [&](const char* key) {
            return spinUntil([&] { return setup->screenKey() == QLatin1String(key); }, 30s);
        };

        QVERIFY(onScreen("signedOut"));
        setup->primaryButton()->click();
        QVERIFY(onScreen("selectingVehicle"));
        QVERIFY(m_opened.first().toString().startsWith(m_fleet->authUrl().toString()));
        NimboButton* pick = nullptr;
        // The simulator has two cars, so more than one button can match; the first one found is
        // kept.
        for (NimboButton* b : setup->screen()->findChildren<NimboButton*>())
            if (b->accessibleDescription() == u"Watch this car" && !pick)
                pick = b;
        QVERIFY(pick);
        pick->click();
        QVERIFY(onScreen("pairingKey"));
        setup->primaryButton()->click();
        QVERIFY(spinUntil([&] { return m_opened.size() >= 2; }));
        QCOMPARE(m_opened.at(1), QUrl(QStringLiteral("https://tesla.com/_ak/nimbo.example.org")));

        // The car sleeps; waking it is the owner's choice.
        CarConnection& connection = app.host()->connection();
        // Two outcomes are accepted: setup has already given way to the Car place, or it stopped
        // at its asleep screen. Which one it was decides the button clicked below.
        QVERIFY(spinUntil([&] { return !window.showingSetup() || setup->screenKey() == u"asleep"; }, 60s));
        if (connection.phase().kind() != ConnectionPhase::Case::connected) {
            if (window.showingSetup())
                setup->primaryButton()->click();
            else
                window.car()->wakeButton()->click();
        }
        QVERIFY(spinUntil([&] { return connection.phase().kind() == ConnectionPhase::Case::connected; }, 60s));
        QVERIFY(spinUntil([&] { return !window.showingSetup(); }, 10s));
        // Exactly one wake reached the simulator, matching the single click above.
        QCOMPARE(m_fleet->counts().wakes, 1);

        // A copy, so the check for a level and the text built from it use the same reading even if
        // newer data arrives.
        const CarStats stats = *connection.stats();
        QVERIFY(stats.level());
        // The level is a fraction and the cast cuts off decimals: 0.805 reads as 80 percent.
        QVERIFY(window.car()->ring()->accessibleName().startsWith(
            QStringLiteral("Battery %1 percent").arg(static_cast<int>(*stats.level() * 100))));
        // The stream and the first snapshot may come after the connection is reported, so each
        // gets its own wait.
        QVERIFY(spinUntil([&] { return app.host()->store()->streaming(); }, 10s));
        QVERIFY(spinUntil([&] { return app.host()->store()->snapshot().has_value(); }, 10s));
    }
};

QTEST_MAIN(TestRelayApp)
#include "tst_relayapp.moc"
