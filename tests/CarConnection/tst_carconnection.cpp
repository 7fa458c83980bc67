// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "CarConnection/CarConnection.h"
#include "FakeCarLink.h"
#include "Foundation/AsyncEvent.h"
#include "Foundation/SettingsStore.h"
#include "TaskRunner.h"
#include "VirtualTime.h"

using namespace TestSupport;
using Case = ConnectionPhase::Case;

namespace {
// The virtual clock starts here, and the tests write other instants as offsets from it, which lets
// them compare times exactly.
const Date t0 { 700000000.0 };

// The smallest car document these tests use. The battery level serves as a label: reads with
// different levels give different statistics, so a comparison shows which read was kept.
JSONTree document(int battery)
{
    return JSONTree::object(
        { { "display_name", "Blue" }, { "charge_state", JSONTree::object({ { "battery_level", battery } }) } });
}

// A read whose data was fetched at `at`.
VehicleRead read(CarState state, Date at, int battery = 80)
{
    return VehicleRead { state, {}, at.unixMillis(), document(battery) };
}

// A read that tells the car's state but has neither a fetch time nor a document. The controller
// can take the state from it but no statistics.
VehicleRead bare(CarState state)
{
    return VehicleRead { state, {}, {}, {} };
}

// For reads made by read() only: a bare() read has no statistics to take the value of.
CarStats statsOf(const VehicleRead& r)
{
    return r.stats().value();
}

// The controller with a scripted link, an in-memory store and virtual time.
struct Rig {
    // Declared first and so destroyed last, because the link keeps a pointer to it and the
    // controller uses its clock and sleeper. The controller's callbacks capture this, so a Rig has
    // to stay where it was made.
    VirtualTime time { t0 };
    std::shared_ptr<FakeCarLink> link = std::make_shared<FakeCarLink>(&time);
    std::shared_ptr<SettingsStore> defaults = std::make_shared<MemorySettingsStore>();
    // A constant source of randomness keeps the waits the same from run to run, so tests can
    // compare them exactly.
    double random = 0.5;
    QList<QUrl> opened;
    // Filled only after make() has connected the signal, so the phase the controller starts in is
    // not listed.
    QStringList lines; // progress line of every phase published, in order
    Clock clock; // the virtual clock unless set
    std::unique_ptr<CarConnection> connection;

    // The controller copies the store and the clock as they are now. A test that replaces either
    // has to do so before its first call of c(), phase() or failed(), as each of them builds the
    // controller.
    CarConnection& make()
    {
        connection = std::make_unique<CarConnection>(
            link, defaults, clock ? clock : time.clock(), time.sleeper(), [this] { return random; },
            [this](const QUrl& url) { opened << url; });
        QObject::connect(
            connection.get(), &CarConnection::phaseChanged, [this] { lines << connection->phase().progressLine(); });
        return *connection;
    }
    // Builds the controller on first use, which leaves a test time to script the link and fill the
    // store beforehand.
    CarConnection& c() { return connection ? *connection : make(); }
    const ConnectionPhase& phase() { return c().phase(); }
    // Null in every phase but the error phase, so a test should know the phase before it
    // dereferences the result.
    const ConnectionPhase::Failed* failed() { return phase().as<ConnectionPhase::Failed>(); }
    // Lets the event loop and the virtual clock run until nothing is left to do.
    void settle() { time.settle(); }
    // The controller goes first, then the clock runs until the flows still suspended have
    // finished. This happens in the destructor's body, while the link and the clock they use are
    // still alive.
    ~Rig()
    {
        connection.reset();
        settle();
    }
};

// Needs the current time because the title of a timed retry counts down, as in "Try again in 45
// s". Gives an empty string when the phase is not an error.
QString fixTitle(const ConnectionPhase& phase, Date now)
{
    const auto* failed = phase.as<ConnectionPhase::Failed>();
    return failed ? failed->problem.fix.title(now) : QString();
}
} // namespace

// Each test scripts the link's answers, runs a flow to its end on virtual time, and then checks
// the phase, the calls made and the waits taken. Answers queued with then() are used up in order;
// after them the script gives its otherwise value. Minutes of polling therefore pass without real
// waiting.
class TestCarConnection : public QObject {
    Q_OBJECT

private slots:
    // MARK: status check

    void noDeviceTokenAsksForNothing()
    {
        Rig rig;
        rig.link->deviceToken = false;
        QVERIFY(rig.time.run(rig.c().start()));
        QVERIFY(rig.failed());
        QCOMPARE(rig.failed()->problem,
            (ConnectionProblem {
                QStringLiteral("This computer isn't allowed to talk to Nimbo yet."), FixAction::allowThisMac() }));
        QVERIFY(!rig.failed()->last);
        QVERIFY(!rig.phase().isSetUp());
        // The missing token is noticed before the first request, so the link hears nothing at all.
        QVERIFY(rig.link->calls.isEmpty());
    }

    void startShowsCheckingOnlyWithoutStatistics()
    {
        Rig rig;
        // The first start ends signed out. The second has no statistics yet and so shows Checking;
        // the third already has some and goes straight to the newer Connected.
        rig.link->statusScript.then(ConnectionStatus { false, false, false });
        rig.link->freshScript.then(read(CarState::online, t0)).then(read(CarState::online, t0 + 5));
        rig.link->freshScript.otherwise = bare(CarState::asleep);
        QVERIFY(rig.time.run(rig.c().start()));
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.lines,
            (QStringList { QStringLiteral("Not signed in"), QStringLiteral("Checking"), QStringLiteral("Connected") }));
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.lines.mid(3), QStringList { QStringLiteral("Connected") }); // newer stats, no Checking
        QCOMPARE(rig.c().stats()->readAt, t0 + 5);
        QVERIFY(rig.time.run(rig.c().resume()));
        // The last read has no data, so the phase changes to asleep but keeps the statistics from
        // t0 + 5.
        QCOMPARE(rig.phase(), ConnectionPhase::asleep(statsOf(read(CarState::online, t0 + 5))));
        // Call 0 belongs to the first start, which stopped at the signed-out status. The next four
        // are one complete check in its order: status, key, cached read, fresh read.
        QCOMPARE(rig.link->calls.mid(1, 4),
            (QStringList { QStringLiteral("connectionStatus"), QStringLiteral("keyPaired"),
                QStringLiteral("vehicle(cached)"), QStringLiteral("vehicle(fresh)") }));
    }

    void statusSettlesThePhase_data()
    {
        // The three flags are in the order of ConnectionStatus's fields. They overlap in some rows
        // to show which one decides: an expired sign-in is reported even when the server also says
        // signed out.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("loginRequired");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("cars");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        QTest::newRow("sign-in expired") << true << true << true << 1 << QStringLiteral("Needs you")
                                         << QStringLiteral("Tesla sign-in expired.");
        QTest::newRow("expired wins over signed out")
            << false << true << true << 1 << QStringLiteral("Needs you") << QStringLiteral("Tesla sign-in expired.");
        QTest::newRow("signed out") << false << false << true << 1 << QStringLiteral("Not signed in") << QString();
        QTest::newRow("no car on the account") << true << false << false << 0 << QStringLiteral("Needs you")
                                               << QStringLiteral("No car on this Tesla account.");
        QTest::newRow("several cars") << true << false << false << 3 << QStringLiteral("Choosing car") << QString();
        QTest::newRow("one car is chosen for the owner")
            << true << false << false << 1 << QStringLiteral("Car asleep") << QString();
    }
    void statusSettlesThePhase()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, loginRequired);
        QFETCH(bool, selected);
        QFETCH(int, cars);
        QFETCH(QString, line);
        QFETCH(QString, message);
        Rig rig;
        // With the key already stored as paired, the check does not stop at key approval and the
        // row's own condition decides the phase.
        rig.defaults->setValue(QStringLiteral("keyPaired"), true);
        rig.link->statusScript.otherwise = ConnectionStatus { signedIn, loginRequired, selected };
        std::vector<VehicleChoice> choices;
        for (int i = 0; i < cars; ++i)
            choices.push_back({ QStringLiteral("VIN%1").arg(i), {}, CarState::asleep });
        rig.link->vehiclesScript.otherwise = choices;
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.phase().progressLine(), line);
        if (!message.isEmpty())
            QCOMPARE(rig.failed()->problem.message, message);
        if (cars == 3)
            QCOMPARE(rig.phase(), ConnectionPhase::selectingVehicle(choices));
        // A lone car is selected without asking the owner, and the stored key approval stays. An
        // explicit select(), tested further down, clears it.
        if (cars == 1 && !selected) {
            QVERIFY(rig.link->calls.contains(QStringLiteral("select(VIN0)")));
            QCOMPARE(rig.defaults->value(QStringLiteral("keyPaired")), QVariant(true)); // untouched
        }
    }

    void keyApprovalIsAskedUntilStored()
    {
        Rig rig;
        // Only the first question is answered with no. The second start gets yes and stores it,
        // and the third finds the stored value and does not ask, which leaves two calls.
        rig.link->keyPairedScript.then(false);
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.phase(), ConnectionPhase::pairingKey());
        QVERIFY(!rig.defaults->value(QStringLiteral("keyPaired")).toBool());

        QVERIFY(rig.time.run(rig.c().start())); // the server now says paired
        QCOMPARE(rig.defaults->value(QStringLiteral("keyPaired")), QVariant(true));
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.link->count(QStringLiteral("keyPaired")), 2); // the third check skipped it
    }

    void selectingACarResetsTheKeyAndChecks()
    {
        Rig rig;
        // This approval was stored for the car chosen before. Choosing another must drop it and
        // ask the server again, or the new car would pass as paired.
        rig.defaults->setValue(QStringLiteral("keyPaired"), true);
        rig.link->keyPairedScript.otherwise = false;
        QVERIFY(rig.time.run(rig.c().select(VehicleChoice { QStringLiteral("V2"), {}, CarState::online })));
        // The selection reaches the server before the status is asked, so the check that follows
        // is about the new car.
        QCOMPARE(rig.link->calls.mid(0, 3),
            (QStringList {
                QStringLiteral("select(V2)"), QStringLiteral("connectionStatus"), QStringLiteral("keyPaired") }));
        QCOMPARE(rig.phase(), ConnectionPhase::pairingKey());
        QCOMPARE(rig.defaults->value(QStringLiteral("keyPaired")), QVariant(false));
    }

    // For a host whose approval screen moves on by itself, the key approved in the phone app
    // is seen at the next poll, as the key-approval flow sees it, without the owner pressing
    // anything; without one (a verb) the check only reports the phase.
    void keyApprovalAfterASetupStepMovesOnByItself_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("awaits");
        QTest::newRow("a car chosen") << QStringLiteral("select") << true;
        QTest::newRow("signed in") << QStringLiteral("signIn") << true;
        QTest::newRow("a car chosen by a verb") << QStringLiteral("select") << false;
        QTest::newRow("the host's own start") << QStringLiteral("start") << true;
    }
    void keyApprovalAfterASetupStepMovesOnByItself()
    {
        QFETCH(QString, step);
        QFETCH(bool, awaits);
        Rig rig;
        // Set before the step runs, because the check at the end of the step decides by it whether
        // to keep polling.
        rig.c().awaitsKeyApproval = awaits;
        rig.link->statusScript.otherwise = ConnectionStatus { true, false, true };
        // The first no answers the check itself, the next two answer polls, and the yes ends the
        // wait: four calls in all. Without awaitsKeyApproval only the first is made.
        rig.link->keyPairedScript.then(false).then(false).then(false).then(true);
        rig.link->freshScript.otherwise = read(CarState::online, t0);
        QList<ConnectionPhase::Case> seen;
        // Records the phases on the way. The final phase alone would not show that key approval
        // was reached before it moved on.
        QObject::connect(&rig.c(), &CarConnection::phaseChanged, [&] { seen << rig.phase().kind(); });
        if (step == u"select")
            QVERIFY(rig.time.run(rig.c().select(VehicleChoice { QStringLiteral("V1"), {}, CarState::online })));
        else if (step == u"start")
            QVERIFY(rig.time.run(rig.c().start()));
        else
            QVERIFY(rig.time.run(rig.c().connectTapped()));
        QVERIFY(seen.contains(Case::pairingKey));
        if (!awaits) {
            QCOMPARE(rig.phase(), ConnectionPhase::pairingKey());
            QCOMPARE(rig.link->count(QStringLiteral("keyPaired")), 1);
            return;
        }
        QCOMPARE(rig.phase().kind(), Case::connected);
        QCOMPARE(rig.link->count(QStringLiteral("keyPaired")), 4);
        QCOMPARE(rig.defaults->value(QStringLiteral("keyPaired")), QVariant(true));
        // Only the sign-in page, never the pairing page: the owner did not ask for it.
        QVERIFY(!rig.opened.contains(rig.c().pairingLink()));
        // The first wait tells which poll ran first: 2 s is the sign-in poll, 3 s the key poll.
        // The steps that need no sign-in go straight to the latter.
        QCOMPARE(rig.time.sleeps.front(), step == u"signIn" ? 2.0 : 3.0);
    }

    void newerCachedReadKeepsItsStatistics()
    {
        Rig rig;
        // The cached read holds the newer data, from t0 - 10 against t0 - 20, but the fresh read
        // is the later word on the state. So statistics go by fetch time, while the car's state
        // follows the last read.
        const VehicleRead cached = read(CarState::online, t0 - 10, 70);
        const VehicleRead fresh = read(CarState::asleep, t0 - 20, 60);
        rig.link->cachedScript.then(cached);
        rig.link->freshScript.then(fresh);
        int reads = 0;
        rig.c().onRead = [&](const VehicleRead&) { ++reads; };
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.c().stats(), std::optional<CarStats>(statsOf(cached)));
        QCOMPARE(rig.c().carState(), CarState::asleep);
        QCOMPARE(rig.phase(), ConnectionPhase::asleep(statsOf(cached)));
        QCOMPARE(reads, 2);
    }

    void onlineReadWithoutDataWakesOnlyAfterSetup()
    {
        Rig rig;
        // Online without data is shown as asleep, though the car's state is kept as online. A
        // plain start leaves it there and sends no wake.
        rig.link->freshScript.otherwise = bare(CarState::online);
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.phase(), ConnectionPhase::asleep(std::nullopt));
        QCOMPARE(rig.c().carState(), CarState::online);

        // After choosing a car the same answer does lead to a wake. The next read was fetched at
        // t0 + 1, after the wake at t0, and so ends it.
        rig.link->freshScript.then(bare(CarState::online)).then(read(CarState::online, t0 + 1));
        QVERIFY(rig.time.run(rig.c().select(VehicleChoice { QStringLiteral("V"), {}, CarState::online })));
        QVERIFY(rig.link->calls.contains(QStringLiteral("wake")));
        QCOMPARE(rig.phase(), ConnectionPhase::connected(statsOf(read(CarState::online, t0 + 1))));
    }

    // MARK: error handling

    void failuresBecomePhases_data()
    {
        // An index into the list of failures in the test below. The two have to be kept in the
        // same order.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fix");
        // Rate limiting and being offline are phases of their own, with no problem and no fix, so
        // these rows leave both texts empty and the test skips those checks.
        QTest::newRow("rate limited") << 0 << QStringLiteral("Waiting for Tesla") << QString() << QString();
        QTest::newRow("tesla unavailable")
            << 1 << QStringLiteral("Needs you") << QStringLiteral("Tesla or the car didn't answer.")
            << QStringLiteral("Try again in 45 s");
        QTest::newRow("server") << 2 << QStringLiteral("Needs you") << QStringLiteral("Nimbo's server said 404.")
                                << QStringLiteral("Try again");
        QTest::newRow("device not allowed")
            << 3 << QStringLiteral("Needs you") << QStringLiteral("This computer isn't allowed to talk to Nimbo yet.")
            << QStringLiteral("Open Settings");
        QTest::newRow("login required") << 4 << QStringLiteral("Needs you") << QStringLiteral("Tesla sign-in expired.")
                                        << QStringLiteral("Sign in to Tesla");
        QTest::newRow("billing") << 5 << QStringLiteral("Needs you")
                                 << QStringLiteral("Tesla paused API access for billing.")
                                 << QStringLiteral("Open Tesla billing");
        QTest::newRow("forbidden") << 6 << QStringLiteral("Needs you")
                                   << QStringLiteral("Tesla refused: Nimbo is missing a permission.")
                                   << QStringLiteral("Sign in to Tesla");
        QTest::newRow("partner") << 7 << QStringLiteral("Needs you")
                                 << QStringLiteral("Nimbo's Tesla partner registration is missing.")
                                 << QStringLiteral("Try again");
        QTest::newRow("no vehicle") << 8 << QStringLiteral("Needs you") << QStringLiteral("No car is selected.")
                                    << QStringLiteral("Try again");
        QTest::newRow("network") << 9 << QStringLiteral("Offline") << QString() << QString();
        QTest::newRow("loading failure") << 10 << QStringLiteral("Offline") << QString() << QString();
        QTest::newRow("body that does not decode")
            << 11 << QStringLiteral("Needs you")
            << QStringLiteral("Nimbo could not read the server's answer to /connection: key \"signedIn\": missing.")
            << QStringLiteral("Try again");
    }
    void failuresBecomePhases()
    {
        QFETCH(int, which);
        QFETCH(QString, line);
        QFETCH(QString, message);
        QFETCH(QString, fix);
        // The failure type holds one of three kinds: an error the link names, a transport failure,
        // or a general error whose text is shown to the owner as it stands.
        const std::vector<LinkFailure> failures {
            LinkError::rateLimited(30),
            LinkError::teslaUnavailable(45),
            LinkError::server(404),
            LinkError::deviceNotAllowed(),
            LinkError::teslaLoginRequired(),
            LinkError::billingRequired(),
            LinkError::forbidden(),
            LinkError::partnerUnregistered(),
            LinkError::noVehicle(),
            LinkError::network(),
            LoadingFailure { QStringLiteral("Host not found") },
            Error {
                QStringLiteral("Nimbo could not read the server's answer to /connection: key \"signedIn\": missing.") },
        };
        Rig rig;
        // Statistics from an earlier read survive every failure.
        rig.link->freshScript.then(read(CarState::asleep, t0 - 60));
        QVERIFY(rig.time.run(rig.c().start()));
        const auto before = rig.c().stats();
        QVERIFY(before);

        rig.link->statusScript.then(Unexpected { failures[static_cast<std::size_t>(which)] });
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.phase().progressLine(), line);
        // The phase carries the statistics too, not only the controller, so a screen can go on
        // showing the last values during a failure.
        QCOMPARE(rig.phase().stats(), before);
        if (!message.isEmpty()) {
            QCOMPARE(rig.failed()->problem.message, message);
            // No virtual time has passed since the failure, so the countdown still shows the full
            // 45 s.
            QCOMPARE(fixTitle(rig.phase(), rig.time.now()), fix);
        }
    }

    void rateLimitRetriesByItself()
    {
        Rig rig;
        rig.link->statusScript.then(Unexpected { LinkFailure { LinkError::rateLimited(30) } });
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.phase(), ConnectionPhase::rateLimited(t0 + 30, std::nullopt));
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 1);
        // Running the clock out lets the retry timer fire at t0 + 30. The queued failure is used
        // up by then, so the second check gets the default answers and succeeds.
        rig.settle();
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 2);
        QCOMPARE(rig.time.now(), t0 + 30);
        QCOMPARE(rig.phase().kind(), Case::asleep);
    }

    void retryTimerStandsDownForANewFlowOrPhase()
    {
        {
            Rig rig;
            rig.link->statusScript.then(Unexpected { LinkFailure { LinkError::rateLimited(30) } });
            QVERIFY(rig.time.run(rig.c().start()));
            rig.link->statusScript.otherwise = ConnectionStatus { false, false, false };
            QVERIFY(rig.time.run(rig.c().connectTapped())); // cancels the timer; ends at its deadline
            rig.settle();
            QCOMPARE(rig.failed()->problem.message, QStringLiteral("Sign-in didn't finish."));
            // One failed check and 300 sign-in polls make 301. Had the old timer survived, its
            // retry at 30 s would have added another call.
            QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 301);
        }
        {
            Rig rig;
            rig.link->statusScript.then(Unexpected { LinkFailure { LinkError::rateLimited(30) } });
            QVERIFY(rig.time.run(rig.c().start()));
            // Losing the network replaces the rate-limited phase. The timer must then not start a
            // check, which the unchanged count of one shows.
            QVERIFY(rig.time.run(rig.c().networkChanged(false)));
            rig.settle();
            QCOMPARE(rig.phase(), ConnectionPhase::offline(std::nullopt));
            QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 1);
        }
    }

    void unavailableArmsNoTimer()
    {
        Rig rig;
        rig.link->statusScript.then(Unexpected { LinkFailure { LinkError::teslaUnavailable(5) } });
        QVERIFY(rig.time.run(rig.c().start()));
        // The time is only offered to the owner as a fix. Unlike a rate limit it starts no retry,
        // so the count stays at one after the clock has run out.
        QCOMPARE(rig.failed()->problem.fix, FixAction::retryAt(t0 + 5));
        rig.settle();
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 1);
    }

    void releasedControllerLetsItsTimerGo()
    {
        Rig rig;
        rig.link->statusScript.then(Unexpected { LinkFailure { LinkError::rateLimited(30) } });
        QVERIFY(rig.time.run(rig.c().start()));
        // The timer is still waiting when the controller is destroyed. It must end without using
        // the controller, and no second status call may follow.
        rig.connection.reset();
        rig.settle();
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 1);
    }

    void networkChanges()
    {
        Rig rig;
        rig.link->freshScript.otherwise = read(CarState::online, t0);
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.phase().kind(), Case::connected);
        // News that the network is up matters only in the offline phase. While connected it causes
        // no call; after the loss below it starts a full check.
        QVERIFY(rig.time.run(rig.c().networkChanged(true)));
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 1);

        QVERIFY(rig.time.run(rig.c().networkChanged(false)));
        QCOMPARE(rig.phase(), ConnectionPhase::offline(rig.c().stats()));
        QVERIFY(rig.time.run(rig.c().networkChanged(true)));
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 2);
        QCOMPARE(rig.phase().kind(), Case::connected);
    }

    void networkDownStopsTheRunningFlow()
    {
        Rig rig;
        rig.link->statusScript.otherwise = ConnectionStatus { false, false, false };
        auto flow = rig.c().connectTapped();
        // Stops the clock in the middle of the sign-in polling, so the network is lost while a
        // flow is under way.
        rig.time.runUntil([&] { return rig.link->count(QStringLiteral("connectionStatus")) == 2; });
        QVERIFY(rig.time.run(rig.c().networkChanged(false)));
        // The cancelled flow is run to its end to show that it finishes, and that it neither polls
        // a third time nor replaces the offline phase.
        QVERIFY(rig.time.run(std::move(flow)));
        rig.settle();
        QCOMPARE(rig.phase(), ConnectionPhase::offline(std::nullopt));
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 2);
    }

    void performCarriesOutTheFix()
    {
        Rig rig;
        // Holds the first status answer back, so the fixes below are carried out while a check is
        // still running. Opening the billing page and the device fix must not cancel that check.
        auto gate = std::make_shared<AsyncEvent>();
        rig.link->statusScript.then(
            FakeCarLink::Answer<ConnectionStatus> { ConnectionStatus { true, false, true }, {}, gate });
        auto flow = rig.c().start();
        QVERIFY(rig.time.run(rig.c().perform(FixAction::openBilling())));
        QCOMPARE(rig.opened, QList<QUrl> { CarConnection::billingLink() });
        QVERIFY(rig.time.run(rig.c().perform(FixAction::allowThisMac())));
        gate->set();
        QVERIFY(rig.time.run(std::move(flow)));
        QCOMPARE(rig.phase().kind(), Case::asleep); // the running flow went on undisturbed

        QVERIFY(rig.time.run(rig.c().perform(FixAction::approveKey())));
        QCOMPARE(rig.opened.last(), rig.c().pairingLink());
        QVERIFY(rig.time.run(rig.c().perform(FixAction::retryAt(t0))));
        // One status call comes from the first start, one from the check after the key is
        // approved, and one from the retry.
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 3);
    }

    // MARK: apply

    void applySettlesByPhase_data()
    {
        // The phases that show a car take their new form from the read. The three setup phases, in
        // the last rows, still wait for the owner and must not be skipped by a read that happens
        // to arrive.
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("line");
        QTest::newRow("asleep, online read") << int(Case::asleep) << true << QStringLiteral("Connected");
        QTest::newRow("connected, asleep read") << int(Case::connected) << false << QStringLiteral("Car asleep");
        QTest::newRow("offline, online read") << int(Case::offline) << true << QStringLiteral("Connected");
        QTest::newRow("rate limited, asleep read") << int(Case::rateLimited) << false << QStringLiteral("Car asleep");
        QTest::newRow("error with last, online read") << int(Case::error) << true << QStringLiteral("Connected");
        QTest::newRow("selecting vehicle") << int(Case::selectingVehicle) << true << QStringLiteral("Choosing car");
        QTest::newRow("signed out") << int(Case::signedOut) << true << QStringLiteral("Not signed in");
        QTest::newRow("pairing") << int(Case::pairingKey) << true << QStringLiteral("Pairing key");
    }
    void applySettlesByPhase()
    {
        QFETCH(int, from);
        QFETCH(bool, online);
        QFETCH(QString, line);
        Rig rig;
        // Gives the controller statistics first. The error case depends on this, since only an
        // error that carries them gives way to a read.
        rig.link->freshScript.then(read(CarState::asleep, t0 - 100, 50));
        QVERIFY(rig.time.run(rig.c().start())); // asleep with statistics
        switch (static_cast<Case>(from)) {
        case Case::connected:
            // Ten seconds newer than the first read, yet older than the one applied below, so that
            // each counts as news.
            rig.c().apply(read(CarState::online, t0 - 90));
            break;
        case Case::offline:
            QVERIFY(rig.time.run(rig.c().networkChanged(false)));
            break;
        case Case::rateLimited:
            rig.link->statusScript.then(Unexpected { LinkFailure { LinkError::rateLimited(30) } });
            QVERIFY(rig.time.run(rig.c().start()));
            break;
        case Case::error:
            rig.link->statusScript.then(Unexpected { LinkFailure { LinkError::server(500) } });
            QVERIFY(rig.time.run(rig.c().start()));
            break;
        case Case::selectingVehicle:
            rig.link->statusScript.then(ConnectionStatus { true, false, false });
            // Two cars, because a single one would be chosen without asking and the phase would
            // not stay here.
            rig.link->vehiclesScript.then(std::vector<VehicleChoice> {
                { QStringLiteral("A"), {}, CarState::asleep }, { QStringLiteral("B"), {}, CarState::asleep } });
            QVERIFY(rig.time.run(rig.c().start()));
            break;
        case Case::signedOut:
            rig.link->statusScript.then(ConnectionStatus { false, false, false });
            QVERIFY(rig.time.run(rig.c().start()));
            break;
        case Case::pairingKey:
            // The first start has stored the approval. It has to go, or the next check would not
            // ask the server and never reach the pairing phase.
            rig.defaults->remove(QStringLiteral("keyPaired"));
            rig.link->keyPairedScript.otherwise = false;
            QVERIFY(rig.time.run(rig.c().start()));
            break;
        default:
            break;
        }
        // Makes sure the switch really reached the phase the row names before the read is applied.
        QCOMPARE(int(rig.phase().kind()), from);
        const VehicleRead r = read(online ? CarState::online : CarState::asleep, t0 - 10, 90);
        rig.c().apply(r);
        QCOMPARE(rig.phase().progressLine(), line);
        QCOMPARE(rig.c().stats(), std::optional<CarStats>(statsOf(r))); // stats follow in every phase
        QCOMPARE(rig.c().carState(), r.state);
        if (line == u"Connected")
            QCOMPARE(rig.phase(), ConnectionPhase::connected(statsOf(r)));
        if (line == u"Car asleep")
            QCOMPARE(rig.phase(), ConnectionPhase::asleep(statsOf(r)));
    }

    void applyWhileWakingNeedsAReadAfterTheWake()
    {
        Rig rig;
        auto gate = std::make_shared<AsyncEvent>();
        // Holds the answer to the wake back, so the waking phase lasts while reads come in from
        // elsewhere.
        rig.link->wakeScript.then(FakeCarLink::Answer<Done> { Done {}, {}, gate });
        auto flow = rig.c().wakeTapped();
        rig.time.runUntil([&] { return rig.phase().kind() == Case::waking; });
        rig.c().apply(read(CarState::online, t0 - 1)); // from before the wake
        QCOMPARE(rig.phase(), ConnectionPhase::waking(t0));
        // Online alone is not enough either: without data there is no fetch time to compare with
        // the wake.
        rig.c().apply(bare(CarState::online));
        QCOMPARE(rig.phase(), ConnectionPhase::waking(t0));
        // A read fetched at the very moment of the wake counts, so the comparison has to include
        // equality. The reads up to here left the phase unchanged.
        rig.c().apply(read(CarState::online, t0));
        QCOMPARE(rig.phase(), ConnectionPhase::connected(statsOf(read(CarState::online, t0))));
        gate->set();
        QVERIFY(rig.time.run(std::move(flow)));
    }

    void errorWithoutStatisticsIgnoresApply()
    {
        Rig rig;
        rig.link->deviceToken = false;
        QVERIFY(rig.time.run(rig.c().start()));
        rig.c().apply(read(CarState::online, t0));
        // The error came before there were any statistics, so a read does not clear it: it is
        // about this computer, not the car. The statistics are stored all the same.
        QCOMPARE(rig.phase().kind(), Case::error);
        QVERIFY(rig.c().stats());
    }

    void observersHearOnlyChanges()
    {
        Rig rig;
        rig.link->freshScript.otherwise = read(CarState::online, t0);
        QSignalSpy phase(&rig.c(), &CarConnection::phaseChanged);
        QSignalSpy stats(&rig.c(), &CarConnection::statsChanged);
        QSignalSpy state(&rig.c(), &CarConnection::carStateChanged);
        QVERIFY(rig.time.run(rig.c().start()));
        // The signal tells of a change, not of an assignment. The second start and the applied
        // read bring equal values, so the counts for phase and statistics stay at one.
        QCOMPARE(phase.count(), 1); // checking already, then connected
        QCOMPARE(stats.count(), 1);
        QCOMPARE(state.count(), 2); // asleep from the cached read, then online
        QVERIFY(rig.time.run(rig.c().start()));
        rig.c().apply(read(CarState::online, t0));
        QCOMPARE(phase.count(), 1);
        QCOMPARE(stats.count(), 1);
        // The second start goes through asleep and online again, which adds two. The read applied
        // after it says online once more and adds none.
        QCOMPARE(state.count(), 4);
    }

    // MARK: mend: a superseded flow writes nothing

    void supersededFlowWritesNothingWhenItsCallReturns()
    {
        Rig rig;
        auto gate = std::make_shared<AsyncEvent>();
        // A reply already on its way: it arrives even though its flow was cancelled.
        rig.link->freshScript.then(FakeCarLink::Answer<VehicleRead> { read(CarState::online, t0), {}, gate, true });
        int reads = 0;
        rig.c().onRead = [&](const VehicleRead&) { ++reads; };
        auto old = rig.c().refresh();
        // Waits until the request is out, so the flow is cancelled while its answer is still to
        // come.
        rig.time.runUntil([&] { return rig.link->count(QStringLiteral("vehicle(fresh)")) == 1; });

        rig.link->statusScript.then(ConnectionStatus { false, false, false });
        QVERIFY(rig.time.run(rig.c().start()));
        QCOMPARE(rig.phase(), ConnectionPhase::signedOut());

        gate->set();
        // The reply now reaches a flow that is no longer the current one. The flow has to check
        // this after its call returns and before it writes, or the car's data would appear over
        // the signed-out phase.
        QVERIFY(rig.time.run(std::move(old)));
        QCOMPARE(rig.phase(), ConnectionPhase::signedOut());
        QVERIFY(!rig.c().stats());
        QCOMPARE(rig.c().carState(), CarState::unknown);
        // The observer of reads hears nothing either, so a host does not store data from a flow
        // that was given up.
        QCOMPARE(reads, 0);
    }

    void supersededFlowStopsAfterItsFailedCall()
    {
        Rig rig;
        auto gate = std::make_shared<AsyncEvent>();
        // The same situation with a failure as the late reply. Handled as usual, it would put the
        // server's error over the newer phase.
        rig.link->statusScript.then(FakeCarLink::Answer<ConnectionStatus> {
            Unexpected { LinkFailure { LinkError::server(500) } }, {}, gate, true });
        auto old = rig.c().start();
        rig.time.runUntil([&] { return rig.link->count(QStringLiteral("connectionStatus")) == 1; });
        // The newer start now fails without a call, so its problem is easy to tell from the server
        // error that arrives later.
        rig.link->deviceToken = false;
        QVERIFY(rig.time.run(rig.c().start()));
        gate->set();
        QVERIFY(rig.time.run(std::move(old)));
        QCOMPARE(rig.failed()->problem.fix, FixAction::allowThisMac());
    }

    // MARK: sign-in

    void signInCompletesAtTheThirdPoll()
    {
        Rig rig;
        // The second answer says the sign-in has expired. While the owner is signing in this is
        // not treated as a failure, and the polling goes on.
        rig.link->statusScript.then(ConnectionStatus { false, false, false })
            .then(ConnectionStatus { false, true, false })
            .then(ConnectionStatus { true, false, true });
        rig.link->freshScript.otherwise = read(CarState::online, t0);
        QVERIFY(rig.time.run(rig.c().connectTapped()));
        QCOMPARE(rig.lines.first(), QStringLiteral("Signing in"));
        QCOMPARE(rig.opened, QList<QUrl> { QUrl(QStringLiteral("https://auth.example.test/sign-in")) });
        QCOMPARE(rig.time.sleeps, (std::vector<double> { 2, 2, 2 }));
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 4); // three polls, then the check
        // Five calls come before it: the request for the sign-in address, three polls, and the
        // status call of the check.
        QCOMPARE(rig.link->calls.indexOf(QStringLiteral("keyPaired")), 5);
        QCOMPARE(rig.time.now(), t0 + 6);
        QCOMPARE(rig.phase().kind(), Case::connected);
    }

    void signInGivesUpAfterTenMinutes()
    {
        Rig rig;
        rig.link->statusScript.otherwise = ConnectionStatus { false, false, false };
        QVERIFY(rig.time.run(rig.c().connectTapped()));
        // One poll every 2 s for ten minutes makes 300 waits, and the clock ends exactly at the
        // deadline.
        QCOMPARE(rig.time.sleeps.size(), std::size_t(300));
        QCOMPARE(rig.time.now(), t0 + 600);
        QCOMPARE(rig.phase(),
            ConnectionPhase::error({ QStringLiteral("Sign-in didn't finish."), FixAction::signIn() }, std::nullopt));
    }

    void signInWithAClockPastTheDeadlineNeverPolls()
    {
        Rig rig;
        int reads = 0; // the first reading sets the deadline, the next finds it passed
        // Set before the controller is built, which copies it. The jump of 601 s is one more than
        // the ten minutes allowed, as when a computer sleeps right after the page opens.
        rig.clock = [&] { return reads++ == 0 ? t0 : t0 + 601; };
        QVERIFY(rig.time.run(rig.c().connectTapped()));
        QCOMPARE(rig.opened.size(), 1);
        QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 0);
        QCOMPARE(rig.failed()->problem.message, QStringLiteral("Sign-in didn't finish."));
    }

    void signInFailureGoesToErrorHandling()
    {
        Rig rig;
        // The request for the address fails, so there is no page to open and the error shows at
        // once.
        rig.link->signInScript.then(Unexpected { LinkFailure { LinkError::teslaUnavailable(30) } });
        QVERIFY(rig.time.run(rig.c().connectTapped()));
        QVERIFY(rig.opened.isEmpty());
        QCOMPARE(rig.failed()->problem.message, QStringLiteral("Tesla or the car didn't answer."));
        // Here the second poll fails. The failure ends the sign-in with the offline phase and does
        // not wait for the deadline.
        rig.link->statusScript.then(ConnectionStatus { false, false, false })
            .then(Unexpected { LinkFailure { LinkError::network() } });
        QVERIFY(rig.time.run(rig.c().connectTapped()));
        QCOMPARE(rig.phase(), ConnectionPhase::offline(std::nullopt));
    }

    // Mend: the server's sign-in address is opened only when it is a web page.
    void signInOpensOnlyWebPages_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << QStringLiteral("https://auth.tesla.com/oauth2/v3/authorize?x=1") << true;
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8080/sign-in") << true;
        QTest::newRow("scheme in capitals") << QStringLiteral("HTTPS://auth.tesla.com/") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("custom scheme") << QStringLiteral("nimbo://open") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://files.example.test/x") << false;
        QTest::newRow("no host") << QStringLiteral("https:///path") << false;
        QTest::newRow("relative") << QStringLiteral("/sign-in") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void signInOpensOnlyWebPages()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        Rig rig;
        rig.link->signInScript.then(QUrl(url));
        rig.link->freshScript.otherwise = read(CarState::online, t0);
        QVERIFY(rig.time.run(rig.c().connectTapped()));
        if (opened) {
            QCOMPARE(rig.opened, QList<QUrl> { QUrl(url) });
            QCOMPARE(rig.phase().kind(), Case::connected);
        } else {
            QVERIFY(rig.opened.isEmpty());
            QCOMPARE(rig.phase(),
                ConnectionPhase::error({ QStringLiteral("The sign-in address from Nimbo's server is not a web page."),
                                           FixAction::retry() },
                    std::nullopt));
            // A refused address ends the flow before the first poll, as there is no page on which
            // the owner could sign in.
            QCOMPARE(rig.link->count(QStringLiteral("connectionStatus")), 0);
        }
    }

    // MARK: key approval

    void keyApprovalPollsWithBackoffUntilTheDeadline()
    {
        Rig rig;
        rig.link->keyPairedScript.otherwise = false;
        QVERIFY(rig.time.run(rig.c().approveKeyTapped()));
        QCOMPARE(rig.opened, QList<QUrl> { rig.c().pairingLink() });
        const auto& s = rig.time.sleeps;
        QVERIFY(s.size() > 6);
        QCOMPARE(s[0], 3.0);
        // Each wait is 1.4 times the one before. This one is compared exactly; the later ones
        // carry rounding from repeated multiplication and get a small tolerance.
        QCOMPARE(s[1], 3 * 1.4);
        QVERIFY(qAbs(s[2] - 5.88) < 1e-9);
        QVERIFY(qAbs(s[3] - 8.232) < 1e-9);
        QVERIFY(qAbs(s[4] - 11.5248) < 1e-9);
        // The sixth wait would be about 16.1 s and is held at 15, as are those after it.
        for (std::size_t i = 5; i < s.size(); ++i)
            QCOMPARE(s[i], 15.0);
        // No wait starts at or after the deadline.
        double started = 0;
        // Adding all waits but the last gives the moment the last one began. The first five take
        // 32.84 s; with 15 s each after them, the eighteenth long wait begins at 287.84 s and the
        // next would begin past 300.
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            started += s[i];
        QVERIFY(started < 300);
        QCOMPARE(rig.phase(),
            ConnectionPhase::error(
                { QStringLiteral("The car hasn't approved Nimbo's key yet."), FixAction::approveKey() }, std::nullopt));
        // The server is asked once after each wait and not before the first, so both counts agree.
        QCOMPARE(rig.link->count(QStringLiteral("keyPaired")), static_cast<int>(s.size()));
    }

    // Each server pairs the key of its own domain; a link that is not a web page is ignored.
    void keyApprovalOpensTheServersPairingLink_data()
    {
        // The link the server names, whether the controller has already heard it from a check, and
        // the page that should open. A link without a web scheme or without a host falls back to
        // the default one.
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("checkedFirst"); // else key approval is the host's first step
        QTest::addColumn<QUrl>("opened");
        const QUrl own(QStringLiteral("https://tesla.com/_ak/relay.example.org"));
        QTest::newRow("the server's own domain") << own.toString() << true << own;
        QTest::newRow("asked for when not heard yet") << own.toString() << false << own;
        QTest::newRow("not a web page") << QStringLiteral("file:///etc/passwd") << true
                                        << CarConnection::defaultPairingLink();
        QTest::newRow("no host") << QStringLiteral("https://") << false << CarConnection::defaultPairingLink();
    }
    void keyApprovalOpensTheServersPairingLink()
    {
        QFETCH(QString, named);
        QFETCH(bool, checkedFirst);
        QFETCH(QUrl, opened);
        Rig rig;
        ConnectionStatus status { true, false, true };
        status.pairingLink = named;
        rig.link->statusScript.otherwise = status;
        rig.link->keyPairedScript.otherwise = true;
        rig.link->freshScript.otherwise = read(CarState::online, t0);
        // Without this check the approval has to ask the server for its status first, or it would
        // open the default page for a server that names its own.
        if (checkedFirst)
            QVERIFY(rig.time.run(rig.c().start()));
        QVERIFY(rig.time.run(rig.c().approveKeyTapped()));
        QCOMPARE(rig.opened, QList<QUrl> { opened });
    }

    void approvedKeyIsStoredAndChecked()
    {
        Rig rig;
        // The first poll says no and the second yes. The approval is then stored before the
        // closing check, which is why that check asks no third time.
        rig.link->keyPairedScript.then(false).then(true);
        rig.link->freshScript.otherwise = read(CarState::online, t0);
        QVERIFY(rig.time.run(rig.c().approveKeyTapped()));
        QCOMPARE(rig.defaults->value(QStringLiteral("keyPaired")), QVariant(true));
        QCOMPARE(rig.link->count(QStringLiteral("keyPaired")), 2); // the check trusts the stored value
        QCOMPARE(rig.phase().kind(), Case::connected);
    }

    void approvingTwiceCancelsTheFirstFlow()
    {
        Rig rig;
        rig.link->keyPairedScript.otherwise = false;
        auto first = rig.c().approveKeyTapped();
        // The first flow has polled twice and is waiting for its third turn when the owner taps
        // again.
        rig.time.runUntil([&] { return rig.link->count(QStringLiteral("keyPaired")) == 2; });
        rig.link->keyPairedScript.otherwise = true;
        rig.link->freshScript.otherwise = read(CarState::online, t0);
        QVERIFY(rig.time.run(rig.c().approveKeyTapped()));
        QVERIFY(rig.time.run(std::move(first)));
        rig.settle();
        QCOMPARE(rig.opened.size(), 2);
        QCOMPARE(rig.phase().kind(), Case::connected);
        // Two polls from the first flow and one from the second. A fourth would mean that the
        // first was still running. The page is opened twice, once for each tap.
        QCOMPARE(rig.link->count(QStringLiteral("keyPaired")), 3);
    }

    // MARK: wake

    void wakeWaitsForAFreshOnlineRead()
    {
        Rig rig;
        // Four polls, of which the first three fail in different ways: no data, data from before
        // the wake, and new data from a car still asleep. Only a read that is both online and
        // fetched after the wake ends the wait.
        rig.link->freshScript.then(bare(CarState::asleep))
            .then(read(CarState::online, t0 - 30, 40)) // online, but from before the wake
            .then(read(CarState::asleep, t0 + 4, 41))
            .then(read(CarState::online, t0 + 9, 42));
        int reads = 0;
        rig.c().onRead = [&](const VehicleRead&) { ++reads; };
        QVERIFY(rig.time.run(rig.c().wakeTapped()));
        QCOMPARE(rig.lines.first(), QStringLiteral("Waking car"));
        // Each wait is 1.5 times the one before, beginning at 2 s.
        QCOMPARE(rig.time.sleeps, (std::vector<double> { 2, 3, 4.5, 6.75 }));
        QCOMPARE(rig.phase(), ConnectionPhase::connected(statsOf(read(CarState::online, t0 + 9, 42))));
        // Four reads came in, but the first had no data and is not passed on to the observer.
        QCOMPARE(reads, 3);
        QCOMPARE(rig.c().wakes().log.size(), std::size_t(1));
        QCOMPARE(rig.c().wakes().log[0].at, t0);
        // The stored log must decode to the one in memory, as it is what the budget is counted
        // from after a restart.
        auto stored = Json::decode<WakeLimiter>(rig.defaults->value(QStringLiteral("wakeLog")).toByteArray());
        QVERIFY(stored.ok());
        QCOMPARE(*stored, rig.c().wakes());
    }

    void wakeGivesUpAfterItsDeadline()
    {
        Rig rig;
        rig.link->freshScript.otherwise = bare(CarState::asleep);
        QVERIFY(rig.time.run(rig.c().wakeTapped()));
        // The fifth wait would be 10.125 s and is held at 8. The waits before the last add up to
        // 88.25 s, still inside the 90 s limit, so one more begins and the flow ends after it.
        const std::vector<double> expected { 2, 3, 4.5, 6.75, 8, 8, 8, 8, 8, 8, 8, 8, 8,
            8 }; // 88.25 s pass before the last wait
        QCOMPARE(rig.time.sleeps, expected);
        QCOMPARE(rig.phase(),
            ConnectionPhase::error(
                { QStringLiteral("The car didn't wake. It may have no signal."), FixAction::retry() }, std::nullopt));
        QCOMPARE(rig.c().carState(), CarState::asleep);
    }

    void wakeBudgetRefusesLocally()
    {
        Rig rig;
        WakeLimiter earlier;
        // Two wakes within the last hour use up the budget. The older one, at t0 - 1800, leaves
        // the hour at t0 + 1800, and that is the time the owner is shown.
        earlier.log = { { t0 - 1800, WakeLimiter::Origin::user }, { t0 - 600, WakeLimiter::Origin::user } };
        // Stored before the controller exists, since the log is expected to be there from its
        // first use.
        rig.defaults->setValue(QStringLiteral("wakeLog"), Json::encode(earlier).value());
        QCOMPARE(rig.c().wakes(), earlier);
        QVERIFY(rig.time.run(rig.c().wakeTapped()));
        QCOMPARE(rig.phase(), ConnectionPhase::rateLimited(t0 + 1800, std::nullopt));
        QVERIFY(rig.link->calls.isEmpty());
        rig.settle();
        QVERIFY(rig.link->calls.isEmpty()); // no retry timer for the local budget
    }

    void failedWakeCostsNothing()
    {
        Rig rig;
        rig.link->wakeScript.then(Unexpected { LinkFailure { LinkError::network() } });
        QVERIFY(rig.time.run(rig.c().wakeTapped()));
        QCOMPARE(rig.phase(), ConnectionPhase::offline(std::nullopt));
        // The wake is recorded before it is sent, so a failure has to take the entry out again.
        // The stored log goes as well, and the owner can try again without having lost a wake.
        QVERIFY(rig.c().wakes().log.empty());
        QVERIFY(!rig.defaults->value(QStringLiteral("wakeLog")).isValid());
    }

    void unrecordableWakeIsNotSent()
    {
        QTemporaryDir dir;
        // A plain file where the settings path below needs a directory. Saving then fails for any
        // user, which taking away write permission would not achieve for root.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Rig rig;
        rig.defaults = std::make_shared<FileSettingsStore>(dir.filePath(QStringLiteral("blocker/app.conf")));
        QVERIFY(rig.time.run(rig.c().wakeTapped()));
        QVERIFY(rig.failed());
        // Only the beginning is compared, because the text that follows may differ with the reason
        // for the failure.
        QVERIFY2(rig.failed()->problem.message.startsWith(
                     QStringLiteral("The car wasn't woken because the wake couldn't be recorded.")),
            qPrintable(rig.failed()->problem.message));
        QCOMPARE(rig.failed()->problem.fix, FixAction::retry());
        // A wake that cannot be recorded would escape the budget after a restart, so it is not
        // sent, and it is not counted in memory either.
        QVERIFY(rig.link->calls.isEmpty());
        QVERIFY(rig.c().wakes().log.empty());
    }

    void wakeIsRecordedBeforeItIsSent()
    {
        Rig rig;
        rig.link->freshScript.otherwise = bare(CarState::asleep);
        auto wake = rig.c().wakeTapped();
        // Stops as soon as the link has been asked, before the flow has run to its end. The entry
        // must be in the store by this point.
        rig.time.runUntil([&] { return rig.link->count(QStringLiteral("wake")) == 1; });
        // A host killed now, with the wake on its way, still counts it at the next start.
        auto stored = Json::decode<WakeLimiter>(rig.defaults->value(QStringLiteral("wakeLog")).toByteArray());
        QVERIFY(stored.ok());
        QCOMPARE(stored->log.size(), std::size_t(1));
        QCOMPARE(stored->log[0].at, t0);
        rig.connection.reset();
        // The controller is gone while its wake is still polling. The flow must end by itself
        // without using it.
        QVERIFY(rig.time.run(std::move(wake)));
    }

    void newFlowStopsAWakeMidPoll()
    {
        Rig rig;
        rig.link->freshScript.otherwise = bare(CarState::asleep);
        auto wake = rig.c().wakeTapped();
        // Two polls have been made and the flow is waiting for the next when the new start takes
        // over.
        rig.time.runUntil([&] { return rig.link->count(QStringLiteral("vehicle(fresh)")) == 2; });
        rig.link->statusScript.then(ConnectionStatus { false, false, false });
        QVERIFY(rig.time.run(rig.c().start()));
        QVERIFY(rig.time.run(std::move(wake)));
        rig.settle();
        QCOMPARE(rig.phase(), ConnectionPhase::signedOut());
        QCOMPARE(rig.link->count(QStringLiteral("vehicle(fresh)")), 2);
        // The clock has not reached the 90 s limit, so the wake ended because it was replaced and
        // not because it gave up.
        QVERIFY(rig.time.now() < t0 + 90);
    }

    void badWakeLogIsIgnored()
    {
        Rig rig;
        // Valid JSON without the shape a wake log needs. It counts as an empty log, so the
        // controller still starts, and reading it leaves the stored bytes as they were.
        rig.defaults->setValue(QStringLiteral("wakeLog"), QByteArray(R"({"entries":[]})"));
        QVERIFY(rig.c().wakes().log.empty());
        QCOMPARE(rig.defaults->value(QStringLiteral("wakeLog")), QVariant(QByteArray(R"({"entries":[]})")));
    }
};

// The controller needs an event loop but no window, so the plain QCoreApplication made by this
// macro is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestCarConnection)
#include "tst_carconnection.moc"
