// The app's window against the reference server on loopback: setting up, the car, the
// commands, and what the server saw of each click.
#include "AccessibilityTree.h"
#include "AppHost.h"
#include "AppSession.h"
#include "AppStyle.h"
#include "AppWindow.h"
#include "CarScreen.h"
#include "CommandsScreen.h"
#include "DesktopSession.h"
#include "HistoryPlace.h"
#include "Keychain.h"
#include "SettingsScreen.h"
#include "SetupView.h"
#include "Tour.h"

#include "AccountSupport.h"
#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Design/Buttons.h"
#include "Design/CenteredScreen.h"
#include "Design/Palette.h"
#include "Design/Readout.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboDesktop/HostTray.h"
#include "NimboRing/NimboRing.h"
#include "NimboServer.h"
#include "Records/CarLink.h"
#include "Records/Policy.h"
#include "SimulatedAccount.h"

#include "TaskRunner.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::spinUntil;

namespace {

// Counts the requests of one method whose path ends in the given text, so callers can leave out
// the leading part or put a command's id before the action. The count runs over all that the
// server has recorded, which is why some tests take a number first and compare with it later.
int seen(const NimboServer& server, const QString& method, const QString& pathEnd)
{
    int count = 0;
    for (const SeenRequest& r : server.seenRequests())
        if (r.method == method && r.path.endsWith(pathEnd))
            ++count;
    return count;
}

} // namespace

// Drives the window as a user would, by clicks, typing and shortcuts, and checks both what it
// shows and what the in-process server recorded. startServer() comes first, then makeApp(), which
// paces the app on that server. connectApp() and connectedApp() add a stored address and token and
// wait for an awake car. Faults put into the server bring out the error screens, and the shared
// simulated clock makes long waits short. init() gives each test new settings and a new keychain.
class TestAppWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::shared_ptr<PacedClock> m_clock;
    std::unique_ptr<NimboServer> m_server;
    // Stands in for the browser: it fetches the pages that the app asks to open on the test
    // server.
    QNetworkAccessManager m_pages;
    // Kept as a member so that a test can store the server's address before the app is built on
    // it.
    std::shared_ptr<MemorySettingsStore> m_defaults;
    // Shared with the app, so that a test can count how often a token was stored.
    std::shared_ptr<ProcessKeychain> m_keychain;
    std::unique_ptr<AppHost> m_app;
    std::unique_ptr<AppWindow> m_window;
    // The addresses that the app asked to open, in order, whether or not they were fetched.
    QList<QUrl> m_opened;

    // The clock runs at 120 times real time, so a simulated minute passes in half a second. Tests
    // about countdowns set it back to 1.
    static constexpr double speed = 120;
    // With this seed both cars of the account have a software update waiting.
    static constexpr std::uint64_t updateWaiting = 6;

    // Starts the server in the given stage of the account, with time taken from m_clock. The seed
    // decides how the simulated cars turn out.
    void startServer(AccountStage stage, std::uint64_t seed = 11)
    {
        ServerOptions options;
        options.seed = seed;
        m_clock = std::make_shared<PacedClock>(systemNow(), speed);
        options.clock = [clock = m_clock] { return clock->now(); };
        options.start = m_clock->now();
        options.vehicles = 2;
        options.account = stage;
        m_server = std::make_unique<NimboServer>(options);
        QVERIFY(m_server->start());
    }

    // Needs a running server, since the app is paced on it. What m_defaults and m_keychain hold at
    // this moment decides which setup screen comes first, so tests fill them before the call.
    void makeApp()
    {
        AppHost::Options options;
        options.defaults = m_defaults;
        options.shared = std::make_shared<MemorySettingsStore>();
        options.readingsPath = m_dir.filePath(QStringLiteral("data/readings.jsonl"));
        options.keychain = m_keychain;
        paceOnServer(options, *m_server, m_clock);
        // Records each address and fetches the page when it is on the loopback host. That is how a
        // sign-in goes on without a browser. Other addresses are noted but never requested.
        options.openURL = [this](const QUrl& url) {
            m_opened << url;
            if (url.host() == u"127.0.0.1") {
                QNetworkReply* reply = m_pages.get(QNetworkRequest(url));
                // The answer's content is of no interest, so the reply is deleted once it has
                // finished.
                connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            }
        };
        m_app = std::make_unique<AppHost>(std::move(options));
        m_window = std::make_unique<AppWindow>(*m_app);
        m_window->resize(760, 640);
        m_window->show();
        m_app->start();
    }

    // A set-up app on a signed-in account with its car chosen and awake.
    void connectedApp(std::uint64_t seed = 11)
    {
        startServer(AccountStage::ready, seed);
        connectApp();
    }

    // A set-up app on the running server, its car chosen and awake.
    void connectApp()
    {
        HostSettings(*m_defaults).set(QStringLiteral("server"), m_server->baseUrl().toString());
        QVERIFY(m_keychain->store(m_server->deviceToken()));
        makeApp();
        CarConnection& c = m_app->host()->connection();
        QVERIFY(spinUntil([&] { return !m_window->showingSetup(); }, 30s));
        // The car may still be asleep when the setup closes. Wake is pressed in that case, and the
        // wait below holds for both.
        if (c.phase().kind() != ConnectionPhase::Case::connected)
            m_window->car()->wakeButton()->click();
        QVERIFY(spinUntil([&] { return c.phase().kind() == ConnectionPhase::Case::connected; }, 60s));
        // Later tests expect changes on the server to reach the app by themselves, so the live
        // stream must be up before they begin.
        QVERIFY(spinUntil([&] { return m_app->host()->store()->streaming(); }, 10s));
    }

    SetupView* setup() const { return m_window->setup(); }

    // Stops the server's time half a second past its last step: until the speed is set
    // again its alerts and suggestion stay as they were, while a read still reaches the car.
    void holdServerTime()
    {
        // Catches up first, so that the last step is as recent as it can be. If the server then
        // stands 0.2 s past that step, the clock jumps ahead by 0.3 s. At a speed of 0.000001 even
        // 30 real seconds add just 0.00003 s, so the next step is not reached.
        m_server->catchUp();
        const double sinceStep = m_server->now() - m_server->account().now();
        m_clock->jumpTo(m_clock->now() + (0.5 - sinceStep), 1e-6);
    }

    // Waits for exactly this key. Screens that show a problem have keys with a colon, such as
    // "token:" with more behind it, and do not match the plain name; the tests for those compare
    // the beginning instead.
    bool onScreen(const char* key, std::chrono::milliseconds timeout = 30s)
    {
        return spinUntil([&] { return setup()->screenKey() == QLatin1String(key); }, timeout);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        qputenv("NIMBO_CONFIG_DIR", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("NIMBO_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toUtf8());
        // The app puts a typed token into this variable of the process. Left over from an earlier
        // test, it could let the next one start with a token.
        qunsetenv("NIMBO_DEVICE_TOKEN");
        m_defaults = std::make_shared<MemorySettingsStore>();
        m_keychain = std::make_shared<ProcessKeychain>();
        m_opened.clear();
    }

    void cleanup()
    {
        // The window refers to the host and the host talks to the server, so they are taken down
        // in that order.
        m_window.reset();
        m_app.reset();
        m_server.reset();
        qunsetenv("NIMBO_DEVICE_TOKEN");
    }

    void serverAddressIsCheckedLikeTheSettings_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("plain http elsewhere") << QStringLiteral("http://nimbo.example.com");
        QTest::newRow("not a web address") << QStringLiteral("ftp://nimbo.example.com");
        QTest::newRow("no address at all") << QStringLiteral("nimbo");
        QTest::newRow("empty") << QString();
    }

    void serverAddressIsCheckedLikeTheSettings()
    {
        QFETCH(QString, typed);
        startServer(AccountStage::fresh);
        makeApp();
        QVERIFY(onScreen("server"));
        // The expected message comes from the settings themselves, tried on a store that the app
        // does not see. The setup must then show the same words, so the two checks cannot drift
        // apart unnoticed.
        MemorySettingsStore scratch;
        const Result<Done> expected = HostSettings(scratch).set(QStringLiteral("server"), typed);
        QVERIFY(!expected);

        setup()->field()->setText(typed);
        setup()->primaryButton()->click();
        // Checked without waiting: a refused address must leave the screen where it is as soon as
        // the click returns.
        QCOMPARE(setup()->screenKey(), QStringLiteral("server"));
        QVERIFY(setup()->errorLine()->isVisibleTo(m_window.get()));
        QCOMPARE(setup()->errorLine()->text(), expected.error().message);
        // The refused address must not have been kept either.
        QVERIFY(!m_app->server());

        setup()->field()->setText(m_server->baseUrl().toString());
        setup()->primaryButton()->click();
        QVERIFY(onScreen("token"));
        QCOMPARE(m_app->server(), std::optional<QUrl>(m_server->baseUrl()));
    }

    void typedTokenReachesTheKeychainAndNoFile()
    {
        startServer(AccountStage::fresh);
        HostSettings(*m_defaults).set(QStringLiteral("server"), m_server->baseUrl().toString());
        makeApp();
        QVERIFY(onScreen("token"));
        QLineEdit* field = setup()->field();
        QCOMPARE(field->echoMode(), QLineEdit::Password);

        const QString token = m_server->deviceToken();
        field->setText(token);
        setup()->primaryButton()->click();
        // Storing happens within the click itself, so there is nothing to wait for. The count of
        // one also rules out a second write.
        QCOMPARE(m_keychain->stores(), 1);
        QCOMPARE(qEnvironmentVariable("NIMBO_DEVICE_TOKEN"), token);
        // With the token the connection moves on to the sign-in, so the server accepted it.
        QVERIFY(onScreen("signedOut"));

        const QByteArray secret = token.toUtf8();
        // Hidden files and subfolders are included, since the folder holds both the config and the
        // data directory. A token written to any of these files fails the test with the file's
        // name.
        QDirIterator files(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(secret), qPrintable(file.fileName()));
        }
    }

    // Settings replaces the token through the setup's token screen (which can be left with
    // the old token kept) and removes it only when asked twice.
    void settingsReplaceAndRemoveTheToken()
    {
        connectedApp();
        m_window->showPlace(AppWindow::Place::settings);
        SettingsScreen* settings = m_window->settings();
        // Looks through the setup's current screen at each call and returns null when no button
        // has this text. The last check relies on that null.
        const auto button = [this](const QString& text) -> NimboButton* {
            for (NimboButton* b : setup()->screen()->findChildren<NimboButton*>())
                if (b->text() == text)
                    return b;
            return nullptr;
        };

        settings->replaceTokenButton()->click();
        QVERIFY(m_window->showingSetup());
        QVERIFY(onScreen("token"));
        QVERIFY(button(QStringLiteral("Keep the current token")));
        button(QStringLiteral("Keep the current token"))->click();
        QVERIFY(spinUntil([&] { return !m_window->showingSetup(); }, 10s));
        // Still the one write made while connecting: going back with the old token stores nothing.
        QCOMPARE(m_keychain->stores(), 1);

        settings->replaceTokenButton()->click();
        QVERIFY(onScreen("token"));
        setup()->field()->setText(m_server->deviceToken());
        setup()->primaryButton()->click();
        QCOMPARE(m_keychain->stores(), 2);
        QVERIFY(spinUntil([&] { return !m_window->showingSetup(); }, 30s));

        settings->removeTokenButton()->click();
        // The first click shows the warning and leaves the token in place. The second one removes
        // it and clears the warning.
        QVERIFY(m_app->hasToken());
        QCOMPARE(settings->tokenProblem(),
            QStringLiteral("Nimbo stops talking to the server until a device token is typed again."));
        settings->removeTokenButton()->click();
        QVERIFY(!m_app->hasToken());
        QVERIFY(settings->tokenProblem().isEmpty());
        QVERIFY(m_window->showingSetup());
        QVERIFY(onScreen("token"));
        // With no token left there is nothing to keep, so the way back is no longer offered.
        QVERIFY(!button(QStringLiteral("Keep the current token")));
    }

    void fixButtonStartsSignInAndTheFlowReachesTheCar()
    {
        startServer(AccountStage::fresh);
        HostSettings(*m_defaults).set(QStringLiteral("server"), m_server->baseUrl().toString());
        QVERIFY(m_keychain->store(m_server->deviceToken()));
        makeApp();
        QVERIFY(onScreen("signedOut"));
        const auto readouts = setup()->screen()->findChildren<Readout*>();
        QVERIFY(std::any_of(
            readouts.begin(), readouts.end(), [](Readout* r) { return r->text().startsWith(u"Step 1 of 4"); }));
        QCOMPARE(setup()->primaryButton()->text(), FixAction::signIn().title(Date {}));
        // Showing the sign-in step must not start it. The server sees the request after the button
        // is pressed, and then once.
        QCOMPARE(seen(*m_server, QStringLiteral("POST"), QStringLiteral("/oauth/start")), 0);

        setup()->primaryButton()->click();
        QVERIFY(
            spinUntil([&] { return seen(*m_server, QStringLiteral("POST"), QStringLiteral("/oauth/start")) == 1; }));
        QVERIFY(spinUntil([&] { return !m_opened.isEmpty(); }));

        QVERIFY(onScreen("selectingVehicle"));
        NimboButton* pick = nullptr;
        // Chooses the button in the loop and clicks it later, after the recorder below is
        // connected. Several cars can be listed; the last match is taken.
        for (NimboButton* b : setup()->screen()->findChildren<NimboButton*>())
            if (b->accessibleDescription() == u"Watch this car")
                pick = b;
        QVERIFY(pick);
        const int opened = int(m_opened.size());
        QStringList keys;
        // Records the screens from here on. The approval screen may pass between two polls, and
        // the list still shows that it was there.
        connect(setup(), &SetupView::changed, this, [&] { keys << setup()->screenKey(); });
        pick->click();
        // The approval screen moves on by itself, as it says: nothing is pressed from here.
        QVERIFY(spinUntil([&] { return !m_window->showingSetup(); }, 60s));
        QVERIFY2(keys.contains(QStringLiteral("pairingKey")), qPrintable(keys.join(u' ')));
        // At least three requests show that the app kept asking about the pairing by itself until
        // it was approved.
        QVERIFY(seen(*m_server, QStringLiteral("POST"), QStringLiteral("/pairing")) >= 3);
        QCOMPARE(m_opened.size(), opened); // no page opened for the key
    }

    // A token the server refuses is fixed on the token screen, with the server's own reason
    // under the field and a button that says what it does; no step of the car's setup is
    // claimed for it. A good token typed there moves on.
    void refusedTokenShowsTheServersReasonWhereATokenIsTyped_data()
    {
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("revoked") << true << QStringLiteral("This device token was revoked.");
        QTest::newRow("not this server's")
            << false << QStringLiteral("This device token was not issued by this server.");
    }
    void refusedTokenShowsTheServersReasonWhereATokenIsTyped()
    {
        QFETCH(bool, revoked);
        QFETCH(QString, reason);
        startServer(AccountStage::fresh);
        // The revoked case uses the server's real token and lets the server refuse it. The other
        // case stores a text that the server never issued.
        if (revoked)
            m_server->addFault(Fault { FaultKind::revoked, -1, {} });
        HostSettings(*m_defaults).set(QStringLiteral("server"), m_server->baseUrl().toString());
        QVERIFY(m_keychain->store(revoked ? m_server->deviceToken() : QStringLiteral("not-a-token-of-this-server")));
        makeApp();
        // The key begins with "token:" when the screen carries a problem, which tells it from the
        // plain token screen.
        QVERIFY(spinUntil([&] { return setup()->screenKey().startsWith(u"token:"); }, 30s));
        QVERIFY(setup()->errorLine()->isVisibleTo(m_window.get()));
        QVERIFY2(setup()->errorLine()->text().contains(reason), qPrintable(setup()->errorLine()->text()));
        QCOMPARE(setup()->primaryButton()->text(), QStringLiteral("Save token"));
        for (Readout* r : setup()->screen()->findChildren<Readout*>())
            QVERIFY2(!r->text().startsWith(u"Step"), qPrintable(r->text()));
        // The screen must not send the user elsewhere or offer to keep a token that has just been
        // refused.
        for (NimboButton* b : setup()->screen()->findChildren<NimboButton*>())
            QVERIFY(b->text() != u"Open Settings" && b->text() != u"Keep the current token");

        // The fault has to go before the good token is typed, or the server would refuse that one
        // as well.
        m_server->clearFaults();
        setup()->field()->setText(m_server->deviceToken());
        setup()->primaryButton()->click();
        QVERIFY(onScreen("signedOut"));
    }

    // Waking a car that is set up is shown on the Car place; setting up does not come back.
    void wakingASetUpCarStaysOnTheCarPlace()
    {
        connectedApp();
        // Collects the changes of the setup screen during the wake. It must stay empty, which also
        // catches a screen that came and went between two checks.
        QStringList screens;
        connect(setup(), &SetupView::changed, this, [&] { screens << setup()->screenKey(); });
        QList<ConnectionPhase::Case> phases;
        CarConnection& c = m_app->host()->connection();
        // Looks at the window at each change of phase, not just at the end, so that a setup screen
        // shown for a moment is noticed.
        connect(&c, &CarConnection::phaseChanged, this, [&] {
            phases << c.phase().kind();
            QVERIFY(!m_window->showingSetup());
        });
        QVERIFY(m_window->car()->wakeButton()->isEnabled());
        m_window->car()->wakeButton()->click();
        // Two phases mean that waking began and then gave way to something else. Testing the
        // current phase alone would pass before the click had any effect.
        QVERIFY(
            spinUntil([&] { return phases.size() >= 2 && c.phase().kind() != ConnectionPhase::Case::waking; }, 60s));
        QCOMPARE(phases.front(), ConnectionPhase::Case::waking);
        QVERIFY2(screens.isEmpty(), qPrintable(screens.join(u' ')));
        QVERIFY(!m_window->showingSetup());
    }

    // The top bar says how the link to Nimbo's server stands, apart from the car: live,
    // reconnecting since when it was lost, and live again once the server takes the stream.
    void topBarShowsTheLinkToTheServer()
    {
        connectedApp();
        Readout* link = m_window->topBar()->linkReadout();
        QVERIFY(spinUntil([&] { return link->text() == u"Server live"; }));
        QVERIFY(link->isVisibleTo(m_window.get()));
        QVERIFY(link->toolTip().startsWith(u"Connected to Nimbo's server"));

        // Refusing new streams is set up before the running one is dropped. Otherwise the app
        // could reconnect at once and the lost state might never be seen.
        m_server->addFault(Fault { FaultKind::liveRefuse, -1, {} });
        m_server->addFault(Fault { FaultKind::liveDrop, -1, {} });
        m_server->pushLiveFrame(R"({"type":"heartbeat"})");
        QVERIFY(spinUntil([&] { return link->text() == u"Server lost"; }, 30s));
        QVERIFY(link->toolTip().startsWith(u"Nimbo's server has not answered since "));
        // The whole text is drawn, not cut.
        QVERIFY(link->width() >= link->sizeHint().width());
        // The explanation is given to screen readers too, not just to those who can hover over the
        // text.
        QCOMPARE(link->accessibleDescription(), link->toolTip());
        // Losing the link is no reason to go back to setting up.
        QVERIFY(!m_window->showingSetup());

        m_server->clearFaults();
        QVERIFY(spinUntil([&] { return link->text() == u"Server live"; }, 60s));
    }

    // A problem during setting up is shown at the step where it came up, not as the last one.
    void aProblemKeepsTheStepWhereItCameUp()
    {
        startServer(AccountStage::fresh);
        HostSettings(*m_defaults).set(QStringLiteral("server"), m_server->baseUrl().toString());
        QVERIFY(m_keychain->store(m_server->deviceToken()));
        makeApp();
        QVERIFY(onScreen("signedOut"));
        setup()->primaryButton()->click();
        QVERIFY(onScreen("selectingVehicle"));
        // Added once the car can be chosen, and limited to the pairing request, so the earlier
        // steps work and the problem comes up at a known place.
        m_server->addFault(Fault { FaultKind::serverError, -1, QStringLiteral("/pairing") });
        for (NimboButton* b : setup()->screen()->findChildren<NimboButton*>())
            if (b->accessibleDescription() == u"Watch this car") {
                b->click();
                // Leaves the loop at once, because the click can replace the screen that the
                // remaining buttons belong to.
                break;
            }
        QVERIFY(spinUntil([&] { return setup()->screenKey().startsWith(u"error:"); }, 30s));
        QStringList steps;
        for (Readout* r : setup()->screen()->findChildren<Readout*>())
            steps << r->text();
        // The pairing fails on the way from step 2, so the error has to be shown under step 2.
        QVERIFY2(steps.contains(QStringLiteral("Step 2 of 4 \u00b7 Needs you")), qPrintable(steps.join(u'|')));
    }

    // "Try again in N s" counts down with the clock, second by second.
    void theRetryCountdownMoves()
    {
        connectedApp();
        // At 120 times real time the 30 seconds would be over in a quarter of a second, too short
        // to watch the text change.
        m_clock->setSpeed(1);
        CarScreen* car = m_window->car();
        Fault unavailable { FaultKind::unavailable, -1, QStringLiteral("/vehicle") };
        unavailable.retryAfter = "30";
        m_server->addFault(unavailable);
        car->refreshButton()->click();
        QVERIFY(spinUntil([&] { return car->actionButton()->text().startsWith(u"Try again in"); }, 30s));
        const QString first = car->actionButton()->text();
        // Any change of the text counts here. The check after it makes sure that the change is
        // still a countdown and not another button.
        QVERIFY(spinUntil([&] { return car->actionButton()->text() != first; }, 3s));
        QVERIFY2(car->actionButton()->text().startsWith(u"Try again in"), qPrintable(car->actionButton()->text()));
    }

    // The server suggests Lock for a car left unlocked and drops the suggestion only at its
    // next look; a read of the car locked meanwhile already hides it.
    void lockIsNotOfferedForACarReadLocked()
    {
        connectedApp();
        CarScreen* car = m_window->car();
        CarStore* store = m_app->host()->store();
        // The simulated car is changed directly, as if by someone at the car, so the app learns of
        // it through its own reading.
        SimulatedCar* parked = m_server->account().selectedCar();
        QVERIFY(parked);
        parked->setLocked(false);
        // Moves the server's time ahead until a car left unlocked is due for the suggestion. The
        // next check confirms that the server makes it, before the app is asked to show it.
        m_server->skip(SimAccount::unlockedAlertSeconds);
        QCOMPARE(m_server->account().snapshot().action.command, std::optional(QStringLiteral("door_lock")));
        car->refreshButton()->click();
        QVERIFY(spinUntil(
            [&] { return car->actionButton()->isVisibleTo(m_window.get()) && car->actionButton()->text() == u"Lock"; },
            30s));

        // The owner locks the car at its door; the app reads it before the server looks again.
        holdServerTime();
        parked->setLocked(true);
        // Created after the first part, so that it counts just the snapshots that arrive once the
        // car is locked.
        QSignalSpy snapshots(store, &CarStore::snapshotChanged);
        car->refreshButton()->click();
        const CarConnection& c = m_app->host()->connection();
        QVERIFY(spinUntil(
            [&] { return c.stats() && c.stats()->locked.value() == std::optional(true) && !snapshots.isEmpty(); },
            30s));
        // The server still suggests Lock at this point. The button is therefore hidden because of
        // what the app read from the car, not because the suggestion went away.
        QCOMPARE(store->snapshot()->action.command, std::optional(QStringLiteral("door_lock")));
        QVERIFY(!car->actionButton()->isVisibleTo(m_window.get()));
    }

    void carShowsEveryStatisticWithItsAgeAndSource()
    {
        connectedApp();
        CarScreen* car = m_window->car();
        // A copy, so that the rows below are all compared with one and the same reading.
        const CarStats stats = *m_app->host()->connection().stats();
        QCOMPARE(car->rowCount(), 26);
        // The level is a fraction and the percentage is cut, not rounded: 0.755 is announced as 75
        // percent.
        QCOMPARE(car->ring()->accessibleName(),
            QStringLiteral("Battery %1 percent, %2")
                .arg(static_cast<int>(*stats.level() * 100))
                .arg(label(stats.mood(m_app->host()->connection().carState()))));
        // The rows are compared with the lines made from the same reading. An available one begins
        // with its value and a separator and names its source in the tooltip; any other shows its
        // reason in place of a value.
        for (const StatLine& line : StatLines::of(stats)) {
            StatRow* row = car->row(QString::fromLatin1(line.key));
            QVERIFY(row);
            if (line.available()) {
                QVERIFY2(row->valueText().startsWith(line.value + QStringLiteral(" \u00b7 ")), line.key);
                QVERIFY2(row->toolTip().startsWith(u"From "), line.key);
            } else {
                QCOMPARE(row->valueText(), line.reasonText());
            }
            QCOMPARE(row->accessibleDescription(), row->toolTip());
        }
        QVERIFY(m_window->topBar()->readText().startsWith(u"Read "));
        QVERIFY(car->wakesText().contains(u"left this hour"));
    }

    void unavailableStatisticShowsItsReason()
    {
        CarStats stats;
        // Needs neither server nor window: a line made from a missing permission is put straight
        // into a row. The permission's name must appear in the text, so that the owner knows what
        // to grant.
        stats.location = Unavailable::missingScope(QStringLiteral("vehicle_location"));
        const std::vector<StatLine> lines = StatLines::of(stats);
        const auto location = std::find_if(
            lines.begin(), lines.end(), [](const StatLine& l) { return QLatin1String(l.key) == u"location"; });
        QVERIFY(location != lines.end());
        StatRow row;
        row.set(*location, Date {});
        QVERIFY(!row.available());
        QCOMPARE(row.valueText(), location->reason->text());
        QVERIFY(row.valueText().contains(u"vehicle_location"));
    }

    void approveSendsTheConfirmation()
    {
        connectedApp();
        m_window->showPlace(AppWindow::Place::commands);
        // The proposal is made on the server, not in the app, so its button has to appear without
        // a click or a refresh.
        auto proposed
            = proposeOnServer(*m_server, QStringLiteral("auto_conditioning_start"), QStringLiteral("Cabin is hot."));
        QVERIFY(proposed);
        CommandsScreen* commands = m_window->commands();
        QVERIFY(spinUntil([&] { return commands->proposalButton(proposed->id, true) != nullptr; }));
        // Showing a proposal must not confirm it. The request is counted before and after the
        // click.
        QCOMPARE(seen(*m_server, QStringLiteral("POST"), proposed->id + QStringLiteral("/confirm")), 0);
        commands->proposalButton(proposed->id, true)->click();
        QVERIFY(spinUntil(
            [&] { return seen(*m_server, QStringLiteral("POST"), proposed->id + QStringLiteral("/confirm")) == 1; }));
        QCOMPARE(seen(*m_server, QStringLiteral("POST"), proposed->id + QStringLiteral("/decline")), 0);
    }

    void pendingUpdateShowsItsReleaseNotes()
    {
        connectedApp(updateWaiting);
        const std::optional<QString> staged = m_server->account().selectedCar()->stagedVersion();
        // Stops with a clear message if the seed no longer gives the car an update, instead of
        // failing later in a wait for notes that never come.
        QVERIFY2(staged, "the simulated car has no update waiting");
        CarScreen* car = m_window->car();
        QVERIFY(spinUntil([&] { return !car->noteTitles().isEmpty(); }, 30s));
        QVERIFY(car->updateCard()->isVisibleTo(m_window.get()));
        QVERIFY(car->updateTitle().contains(*staged));
        QVERIFY(car->notesStatus().isEmpty());
        QVERIFY(!car->notesRetryButton()->isVisibleTo(m_window.get()));

        // Fetches the notes through the app's own link for comparison. The three checks cover a
        // failed request, an answer without notes and an empty list, in the order in which they
        // can be unwrapped.
        const auto served = TestSupport::finish(m_app->client().link->releaseNotes(true));
        QVERIFY(served && *served && !(*served)->empty());
        QStringList titles;
        for (const ReleaseNote& note : **served) {
            QCOMPARE(note.customer_version, staged);
            titles << note.title;
        }
        QCOMPARE(car->noteTitles(), titles);

        // Once per version: a new read of the car with the same update keeps the notes
        // (a new fetch would have cleared them at once) and asks the server nothing more.
        const int asked = seen(*m_server, QStringLiteral("GET"), QStringLiteral("/release-notes"));
        QSignalSpy reads(&m_app->host()->connection(), &CarConnection::statsChanged);
        car->refreshButton()->click();
        QVERIFY(reads.wait(30000));
        QCOMPARE(car->noteTitles(), titles);
        QVERIFY(car->notesStatus().isEmpty());
        QCOMPARE(seen(*m_server, QStringLiteral("GET"), QStringLiteral("/release-notes")), asked);
    }

    void releaseNotesFailureSaysSoAndTriesAgain()
    {
        startServer(AccountStage::ready, updateWaiting);
        // The fault goes in before the app connects, because the notes may be requested as soon as
        // the car has been read.
        m_server->addFault(Fault { FaultKind::serverError, -1, QStringLiteral("/release-notes") });
        connectApp();
        // A check that fails inside connectApp() returns from that function alone. Without this
        // test the body would go on with an app that is not connected.
        if (QTest::currentTestFailed())
            return;
        CarScreen* car = m_window->car();
        QVERIFY(spinUntil([&] { return car->notesRetryButton()->isVisibleTo(m_window.get()); }, 60s));
        // A second request meets the same fault and supplies the message that the screen is
        // expected to quote.
        const auto failed = TestSupport::finish(m_app->client().link->releaseNotes(true));
        QVERIFY(failed && !*failed);
        QCOMPARE(
            car->notesStatus(), QStringLiteral("Nimbo couldn't load the release notes. ") + failed->error().message());
        QVERIFY(car->noteTitles().isEmpty());
        QAccessibleInterface* retry = QAccessible::queryAccessibleInterface(car->notesRetryButton());
        QVERIFY(retry && !retry->text(QAccessible::Name).trimmed().isEmpty());

        m_server->clearFaults();
        car->notesRetryButton()->click();
        QVERIFY(spinUntil([&] { return !car->noteTitles().isEmpty(); }, 30s));
        QVERIFY(car->notesStatus().isEmpty());
        QVERIFY(!car->notesRetryButton()->isVisibleTo(m_window.get()));
    }

    // A command with a parameter goes out with its field's value, under every key the car
    // reads it from (the cabin's temperature for both seats).
    void commandsSendTheirFieldsValues_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<double>("value");
        // The parameters are compared as exact JSON text, including the order of the keys.
        QTest::addColumn<QByteArray>("params");
        QTest::newRow("charge limit") << QStringLiteral("set_charge_limit") << 64.0 << QByteArray(R"({"percent":64})");
        QTest::newRow("charging amps") << QStringLiteral("set_charging_amps") << 12.0
                                       << QByteArray(R"({"charging_amps":12})");
        // The simulated car shows °F: the field is in °F, and the car is sent °C on its half-degree step.
        QTest::newRow("cabin") << QStringLiteral("set_temps") << 67.0
                               << QByteArray(R"({"driver_temp":19.5,"passenger_temp":19.5})");
        QTest::newRow("sentry") << QStringLiteral("set_sentry_mode") << 0.0 << QByteArray(R"({"on":false})");
    }
    void commandsSendTheirFieldsValues()
    {
        QFETCH(QString, command);
        QFETCH(double, value);
        QFETCH(QByteArray, params);
        connectedApp();
        m_window->showPlace(AppWindow::Place::commands);
        CommandsScreen* commands = m_window->commands();
        // Fields are found by object name, the command followed by "Value", as in
        // "set_charge_limitValue". Renaming one in the screen breaks this lookup.
        QWidget* field = commands->findChild<QWidget*>(command + QStringLiteral("Value"));
        QVERIFY(field);
        if (auto* number = qobject_cast<QDoubleSpinBox*>(field)) {
            if (command == u"set_temps")
                QCOMPARE(number->suffix(), QStringLiteral(" \u00b0F"));
            // For the cabin, 67 °F is 19.44 °C, and the nearest half degree is 19.5. That is the
            // number expected for both seats.
            number->setValue(value);
        } else
            qobject_cast<QCheckBox*>(field)->setChecked(value != 0);
        // The server may have seen commands before the click, so the wait looks for a rise and not
        // for a fixed number.
        const int before = seen(*m_server, QStringLiteral("POST"), QStringLiteral("/commands"));
        commands->commandButton(command)->click();
        QVERIFY(
            spinUntil([&] { return seen(*m_server, QStringLiteral("POST"), QStringLiteral("/commands")) > before; }));
        const auto seenNow = m_server->seenRequests();
        // Searches from the end, so that the command just sent is found and not an earlier one.
        const auto sent = std::find_if(seenNow.rbegin(), seenNow.rend(),
            [](const SeenRequest& r) { return r.method == u"POST" && r.path.endsWith(u"/commands"); });
        QVERIFY(sent != seenNow.rend());
        auto body = JSONTree::decode(sent->body.toUtf8());
        QVERIFY(body && (*body)["params"]);
        QCOMPARE(Json::encode(*(*body)["params"]).value(), params);
    }

    void undoWorksInsideTheWindowAndNotAfter()
    {
        connectedApp();
        // At real speed the undo window stays open long enough to be used. At 120 times real time
        // it could close before the click.
        m_clock->setSpeed(1);
        m_window->showPlace(AppWindow::Place::commands);
        CommandsScreen* commands = m_window->commands();
        CarStore* store = m_app->host()->store();
        NimboButton* limit = commands->commandButton(QStringLiteral("set_charge_limit"));
        QVERIFY(limit);

        limit->click();
        QVERIFY(spinUntil([&] { return store->inUndoWindow().has_value(); }));
        const QString first = store->inUndoWindow()->id;
        QVERIFY(spinUntil([&] { return commands->undoButton(first) != nullptr; }));
        QVERIFY(commands->undoButton(first)->text().startsWith(u"Undo ("));
        commands->undoButton(first)->click();
        QVERIFY(
            spinUntil([&] { return seen(*m_server, QStringLiteral("POST"), first + QStringLiteral("/undo")) == 1; }));

        limit->click();
        // The first command may still be in its window, so the wait is for one with a different
        // id.
        QVERIFY(spinUntil([&] {
            const auto open = store->inUndoWindow();
            return open && open->id != first;
        }));
        const QString second = store->inUndoWindow()->id;
        QVERIFY(spinUntil([&] { return commands->undoButton(second) != nullptr; }));
        // Becomes null by itself when the screen deletes the button. The late click further down
        // is made just if the button still exists.
        const QPointer<NimboButton> late = commands->undoButton(second);
        // The window closes on the simulated clock; the button goes and a late click sends nothing.
        m_server->skip(Policy::undoWindow() + 5);
        QVERIFY(spinUntil([&] { return commands->undoButton(second) == nullptr; }));
        if (late)
            late->click();
        // Nothing signals that a request was not sent. This leaves time for a wrong one to arrive
        // before the count is read.
        QTest::qWait(300);
        QCOMPARE(seen(*m_server, QStringLiteral("POST"), second + QStringLiteral("/undo")), 0);
    }

    void blockedCommandsAreNeverOffered()
    {
        const QStringList offered = CommandsScreen::offeredCommands();
        QVERIFY(offered.contains(QStringLiteral("charge_start")));
        QVERIFY(offered.contains(QStringLiteral("honk_horn")));
        // Each offered command is put to the policy as a manual one, so a command blocked there
        // later fails here until it is taken off the list.
        for (const QString& command : offered)
            QVERIFY2(Policy::evaluate(command, Origin::manual).allowed(), qPrintable(command));
        QVERIFY(!offered.contains(QStringLiteral("door_unlock")));
    }

    void everyControlOfEveryScreenHasAName()
    {
        // Neither address nor token is stored, so the walk begins at the first setup screen and
        // meets the server and token screens on its way to the places.
        startServer(AccountStage::ready);
        makeApp();
        // The screen's name goes into the message, because the same check runs on all the screens
        // in turn.
        const auto check = [&](const char* screen) {
            for (const AccessibleElement& e : AccessibilityTree::interactive(m_window.get()))
                QVERIFY2(!e.name.isEmpty(),
                    qPrintable(QStringLiteral("%1: unnamed %2 (%3)")
                                   .arg(QLatin1String(screen), e.role,
                                       QString::fromLatin1(e.widget->metaObject()->className()))));
        };
        QVERIFY(onScreen("server"));
        check("server");
        setup()->field()->setText(m_server->baseUrl().toString());
        setup()->primaryButton()->click();
        QVERIFY(onScreen("token"));
        check("token");
        setup()->field()->setText(m_server->deviceToken());
        setup()->primaryButton()->click();
        QVERIFY(spinUntil([&] { return !m_window->showingSetup(); }, 30s));
        m_window->showPlace(AppWindow::Place::car);
        check("car");
        m_window->showPlace(AppWindow::Place::commands);
        check("commands");
        m_window->showPlace(AppWindow::Place::history);
        check("history");
        m_window->showPlace(AppWindow::Place::settings);
        check("settings");
    }

    // Every label of every place shows its text as text: a car's name, an alert or a reason
    // from the server that looks like markup is never drawn as a link or an image.
    void everyLabelShowsTextAsText()
    {
        connectedApp();
        int checked = 0;
        for (const AppWindow::Place place : { AppWindow::Place::car, AppWindow::Place::commands,
                 AppWindow::Place::history, AppWindow::Place::settings }) {
            m_window->showPlace(place);
            QTest::qWait(50);
            // Takes in hidden labels as well, so the places opened in earlier rounds are checked
            // again and counted again.
            const QList<QLabel*> labels = m_window->findChildren<QLabel*>();
            checked += int(labels.size());
            for (const QLabel* label : labels)
                QVERIFY2(label->textFormat() == Qt::PlainText,
                    qPrintable(QStringLiteral("%1 \"%2\" (%3)")
                                   .arg(QString::fromLatin1(label->metaObject()->className()), label->text().left(60),
                                       label->objectName())));
        }
        // Guards against passing because no labels were found.
        QVERIFY(checked > 20);
    }

    void shortcutsMoveBetweenPlacesAndHideTheWindow()
    {
        connectedApp();
        m_window->activateWindow();
        QTest::keyClick(m_window.get(), Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(m_window->place(), AppWindow::Place::commands);
        QTest::keyClick(m_window.get(), Qt::Key_4, Qt::ControlModifier);
        QCOMPARE(m_window->place(), AppWindow::Place::settings);
        QTest::keyClick(m_window.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(m_window->place(), AppWindow::Place::car);

        // With this set, Ctrl+W hides the window and must not ask to quit. Ctrl+Q has to ask for
        // it all the same.
        m_window->setCloseToTray(true);
        QSignalSpy quit(m_window.get(), &AppWindow::quitRequested);
        QTest::keyClick(m_window.get(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(quit.count(), 0);
        m_window->toggleVisible();
        QVERIFY(m_window->isVisible());
        QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.count(), 1);
    }

    void trayTogglesTheWindowAndQuits()
    {
        connectedApp();
        DesktopSession session(*m_app, *m_window, false);
        QVERIFY(session.tray());
        // Offscreen there is no tray to close into; the tray's own signals still work.
        m_window->setCloseToTray(true);
        QSignalSpy quit(m_window.get(), &AppWindow::quitRequested);
        // The signal is emitted by hand in place of a click on the icon. The first one hides the
        // visible window and the second brings it back.
        emit session.tray()->activated();
        QVERIFY(!m_window->isVisible());
        emit session.tray()->activated();
        QVERIFY(m_window->isVisible());
        m_window->close();
        QVERIFY(!m_window->isVisible());
        const auto actions = session.tray()->menu()->actions();
        // The entry is looked up by its text, so changing its wording means changing it here too.
        const auto show
            = std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->text() == u"Show Nimbo"; });
        QVERIFY(show != actions.end());
        (*show)->trigger();
        QVERIFY(m_window->isVisible());
        QCOMPARE(quit.count(), 0);
        emit session.tray()->quitRequested();
        QCOMPARE(quit.count(), 1);
    }

    // Closing the window only hides it while a tray exists; every way of quitting ends the
    // app all the same (Qt asks each window to close first, and a hiding one would refuse).
    void everyQuitEndsTheAppAndClosingHides_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+Q") << QStringLiteral("ctrl-q");
        QTest::newRow("the tray's Quit") << QStringLiteral("tray");
        QTest::newRow("SIGTERM") << QStringLiteral("sigterm");
        QTest::newRow("the desktop's logout") << QStringLiteral("logout");
    }

    void everyQuitEndsTheAppAndClosingHides()
    {
        QFETCH(QString, how);
        // Uses a whole session with its own host and window. The fixture's server, app and window
        // stay unset in this test.
        AppSession session;
        QTextStream err(stderr);
        QVERIFY(!session.claim(err));
        session.open();
        session.show();
        AppWindow& window = session.window();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Offscreen there is no tray; the window behaves as if there were one.
        window.setCloseToTray(true);
        window.close();
        QVERIFY(!window.isVisible());
        window.raiseWindow();
        QVERIFY(window.isVisible());

        // Fires once the event loop below is running. A quit requested before exec() has started
        // would have no loop to end.
        QTimer::singleShot(0, &window, [&] {
            if (how == u"ctrl-q")
                QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
            else if (how == u"tray")
                emit window.quitRequested(); // what the tray's Quit is wired to
            else if (how == u"sigterm")
                ::kill(::getpid(), SIGTERM);
            else
                QCoreApplication::quit();
        });
        // A quit that was refused leaves the loop running; this ends it as a failure.
        QTimer refused;
        refused.setSingleShot(true);
        connect(&refused, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        refused.start(30s);
        // Zero comes from an ordinary quit, while the timer above would give 1.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!window.isVisible());
    }

    // Enter presses the focused button as Space does.
    void enterAndSpacePressTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        // A real keypad Enter carries the keypad modifier, and a handler that accepts no modifiers
        // at all would miss it.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
    }

    void enterAndSpacePressTheFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        startServer(AccountStage::fresh);
        makeApp();
        QVERIFY(onScreen("server"));
        // With a valid address in the field, pressing the button leads to the token screen, which
        // shows that the key took effect.
        setup()->field()->setText(m_server->baseUrl().toString());
        m_window->activateWindow();
        // Qt reports no focus widget while none of the application's windows is active, so the
        // check of the focus needs this wait.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        NimboButton* next = setup()->primaryButton();
        next->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), next);
        QTest::keyClick(next, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(onScreen("token", 5s));
    }

    void windowRemembersItsSize()
    {
        startServer(AccountStage::fresh);
        makeApp();
        m_window->resize(700, 600);
        m_window->close();
        // The new window is built on the same host, so the size has to come from what closing the
        // old one saved. It must differ from the size that makeApp() sets, or the test would prove
        // little.
        m_window = std::make_unique<AppWindow>(*m_app);
        QCOMPARE(m_window->size(), QSize(700, 600));
    }

    // The places are built when first opened: one opened after a palette change draws its
    // texts and its backgrounds in that palette, not in the one the window started with.
    void aPlaceOpenedLaterTakesThePaletteChosenBefore_data()
    {
        QTest::addColumn<AppWindow::Place>("place");
        QTest::newRow("commands") << AppWindow::Place::commands;
        QTest::newRow("history") << AppWindow::Place::history;
    }

    void aPlaceOpenedLaterTakesThePaletteChosenBefore()
    {
        QFETCH(AppWindow::Place, place);
        connectedApp();
        // The palette changes before the place is first opened. In the other order the place would
        // merely be repainted, which is a different path.
        m_window->setPalette(Palette::ember);
        m_window->showPlace(place);
        QWidget* screen = place == AppWindow::Place::commands ? static_cast<QWidget*>(m_window->commands())
                                                              : static_cast<QWidget*>(m_window->history());
        const PaletteColors& c = colors(Palette::ember);
        // History's texts are the standard labels and tables, checked with the backgrounds.
        const QList<Text*> texts = screen->findChildren<Text*>();
        QVERIFY(!texts.isEmpty() || place == AppWindow::Place::history);
        // A text may use the normal, the muted or the accent colour of the new palette. Any other
        // colour shows that it missed the change.
        for (const Text* text : texts) {
            const QColor drawn = text->palette().color(QPalette::WindowText);
            QVERIFY2(drawn == c.text || drawn == c.textMuted || drawn == c.accent, qPrintable(drawn.name()));
        }
        const PaletteColors& started = colors(Palette::nimbo);
        // Looks for backgrounds still in the starting palette's canvas or surface, which would
        // stand out as patches of the old colours.
        for (const QWidget* part : screen->findChildren<QWidget*>())
            for (const QPalette::ColorRole role : { QPalette::Window, QPalette::Base })
                QVERIFY2(
                    part->palette().color(role) != started.canvas && part->palette().color(role) != started.surface,
                    qPrintable(QStringLiteral("%1 of a %2")
                                   .arg(part->palette().color(role).name(),
                                       QString::fromLatin1(part->metaObject()->className()))));
        // The commands' corner is bare canvas; History's holds its cards there.
        if (place == AppWindow::Place::commands)
            QCOMPARE(m_window->grab().toImage().pixelColor(2, m_window->height() - 2), c.canvas);
    }

    // Layouts ask a wrapped text for its height at the same widths again and again, and the
    // answers are kept: they must follow its words, its face and its wrapping.
    void aTextsHeightFollowsItsWordsFaceAndWrapping()
    {
        Text text(QStringLiteral("Nimbo"), TypeToken::body);
        const int width = 240;
        const int oneLine = text.heightForWidth(width);
        QVERIFY(oneLine > 0);
        // The second call may be answered from the kept value and must agree with the first.
        QCOMPARE(text.heightForWidth(width), oneLine);
        text.setText(QStringLiteral("The address of the Nimbo server that relays your car: https, or http on this "
                                    "computer only."));
        const int lines = text.heightForWidth(width);
        QVERIFY2(lines >= 3 * oneLine, qPrintable(QStringLiteral("%1 against %2").arg(lines).arg(oneLine)));
        QCOMPARE(text.heightForWidth(width), lines);
        // Asked at twice the width, the same words need fewer lines. An answer kept without regard
        // to the width would fail here.
        QVERIFY(text.heightForWidth(2 * width) < lines);
        // Neither the words nor the width change from here on, so a kept height that ignored the
        // face, or the wrapping switched off below, would be caught.
        text.setFont(Type::font(TypeToken::appDisplay));
        const int displayLines = text.heightForWidth(width);
        QVERIFY(displayLines > lines);
        text.setWordWrap(false);
        QVERIFY(text.heightForWidth(width) < displayLines / 3);
    }

    void bothPalettesPaintTheCanvasAndTheRing_data()
    {
        QTest::addColumn<Palette>("palette");
        QTest::newRow("nimbo") << Palette::nimbo;
        QTest::newRow("ember") << Palette::ember;
    }

    void bothPalettesPaintTheCanvasAndTheRing()
    {
        QFETCH(Palette, palette);
        connectedApp();
        m_window->showPlace(AppWindow::Place::car);
        m_window->setPalette(palette);
        NimboRing* ring = m_window->car()->ring();
        ring->setReduceMotion(true);
        ring->setMood(Mood::parked);
        // A full ring is sure to have its arc at the top centre, where the scan below crosses it.
        ring->setLevel(1);
        // Frames from after the mood and level transitions have settled.
        ring->setClock([] { return systemNow() + 10; });
        const QImage shot = m_window->grab().toImage();
        const PaletteColors& c = colors(palette);
        // Two pixels in from the lower left corner there is bare canvas, clear of the cards.
        QCOMPARE(shot.pixelColor(2, shot.height() - 2), c.canvas);
        // Down from the ring's top edge to its centre, the strongest colour is the arc's stroke.
        const QRect content = ring->contentsRect();
        // An invalid colour has the value 0, so the first pixel with any brightness replaces it.
        QColor arc;
        for (int y = 0; y < content.center().y(); ++y) {
            // The scan counts in widget units while the image is in device pixels. At a ratio of
            // 2, the point (100, 30) is read at pixel (200, 60).
            const QPoint at = ring->mapTo(m_window.get(), QPoint(content.center().x(), y)) * shot.devicePixelRatio();
            const QColor here = shot.pixelColor(at);
            if (here.value() > arc.value())
                arc = here;
        }
        // The stroke's edges blend with what lies around them, so each channel may be off by up to
        // 23 from the accent colour.
        QVERIFY2(qAbs(arc.red() - c.accent.red()) < 24 && qAbs(arc.green() - c.accent.green()) < 24
                && qAbs(arc.blue() - c.accent.blue()) < 24,
            qPrintable(arc.name()));
    }
};

// Supplies main() and the application object, and the .moc file after it completes the class
// declared with Q_OBJECT in this .cpp file.
QTEST_MAIN(TestAppWindow)
#include "tst_appwindow.moc"
