// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QTest>

#include "CarConnection/ConnectionPhase.h"
#include "Records/VehicleRead.h"

namespace {
// A fixed instant stands in for the clock, so each expected title and each equality below gives
// the same result on every run.
const Date now { 700000000.0 };

// Builds the one sample reading through VehicleRead::stats() itself, so these tests depend on that
// conversion working. With the instant fixed, two calls yield equal values, which the connected
// check in derivedMembers relies on.
CarStats someStats()
{
    // Both the time and the battery document are needed here: readStatistics shows that stats()
    // comes back empty when either is left out.
    const VehicleRead read { CarState::online, {}, now.unixMillis(),
        JSONTree::object({ { "charge_state", JSONTree::object({ { "battery_level", 64 } }) } }) };
    return read.stats().value();
}

// Returns one phase per case. The last reading reaches only asleep, rateLimited, offline and
// error; connected takes its own sample whatever is passed in.
std::vector<ConnectionPhase> everyCase(const std::optional<CarStats>& last)
{
    const ConnectionProblem problem { QStringLiteral("x"), FixAction::retry() };
    // The order is a contract: position must equal the numeric value of ConnectionPhase::Case,
    // because derivedMembers indexes this list and compares kind() with the index. A new case goes
    // at its enum position, with a matching row in derivedMembers_data.
    return { ConnectionPhase::selectingVehicle({}), ConnectionPhase::waking(now),
        ConnectionPhase::connected(someStats()), ConnectionPhase::asleep(last), ConnectionPhase::rateLimited(now, last),
        ConnectionPhase::offline(last), ConnectionPhase::error(problem, last), ConnectionPhase::checking(),
        ConnectionPhase::signedOut(), ConnectionPhase::signingIn(), ConnectionPhase::pairingKey() };
}
} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data, so such a pair must be renamed together.
class TestConnectionPhase : public QObject {
    Q_OBJECT

private slots:
    void derivedMembers_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("line");
        // Steps are not unique: checking and signedOut share 0, selectingVehicle and pairingKey
        // share 2, and everything from connected to error sits at 4.
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("setUpWithLast");
        QTest::addColumn<bool>("setUpWithoutLast");
        // True only where the reading comes from the optional argument. Connected stays false
        // although it has stats, since those do not vanish when the argument is empty.
        QTest::addColumn<bool>("carriesLast");
        QTest::newRow("selectingVehicle") << 0 << QStringLiteral("Choosing car") << 2 << false << false << false;
        QTest::newRow("waking") << 1 << QStringLiteral("Waking car") << 3 << false << false << false;
        QTest::newRow("connected") << 2 << QStringLiteral("Connected") << 4 << true << true << false;
        QTest::newRow("asleep") << 3 << QStringLiteral("Car asleep") << 4 << true << true << true;
        QTest::newRow("rateLimited") << 4 << QStringLiteral("Waiting for Tesla") << 4 << true << true << true;
        QTest::newRow("offline") << 5 << QStringLiteral("Offline") << 4 << true << true << true;
        // The one row where the two set-up columns differ: an error counts as set up only if an
        // earlier reading exists.
        QTest::newRow("error") << 6 << QStringLiteral("Needs you") << 4 << true << false << true;
        QTest::newRow("checking") << 7 << QStringLiteral("Checking") << 0 << false << false << false;
        QTest::newRow("signedOut") << 8 << QStringLiteral("Not signed in") << 0 << false << false << false;
        QTest::newRow("signingIn") << 9 << QStringLiteral("Signing in") << 1 << false << false << false;
        QTest::newRow("pairingKey") << 10 << QStringLiteral("Pairing key") << 2 << false << false << false;
    }
    void derivedMembers()
    {
        QFETCH(int, index);
        QFETCH(QString, line);
        QFETCH(int, step);
        QFETCH(bool, setUpWithLast);
        QFETCH(bool, setUpWithoutLast);
        QFETCH(bool, carriesLast);
        const auto i = static_cast<std::size_t>(index);
        // Each phase is copied out of a temporary list, so it outlives that list. The index is
        // unchecked and must stay within 0 to 10.
        const ConnectionPhase with = everyCase(someStats())[i];
        const ConnectionPhase without = everyCase(std::nullopt)[i];
        QCOMPARE(int(with.kind()), index);
        QCOMPARE(with.progressLine(), line);
        QCOMPARE(with.stepIndex(), step);
        QCOMPARE(with.isSetUp(), setUpWithLast);
        QCOMPARE(without.isSetUp(), setUpWithoutLast);
        if (with.kind() == ConnectionPhase::Case::connected)
            QCOMPARE(with.stats(), std::optional<CarStats>(someStats()));
        else
            QCOMPARE(with.stats().has_value(), carriesLast);
        // Guards against stats appearing from nowhere: a phase built from nullopt must report
        // none.
        if (carriesLast)
            QVERIFY(!without.stats());
    }

    void equalityComparesPayloads()
    {
        // A default-constructed phase must start out as checking.
        QCOMPARE(ConnectionPhase(), ConnectionPhase::checking());
        QVERIFY(ConnectionPhase::asleep(someStats()) != ConnectionPhase::asleep(std::nullopt));
        QVERIFY(ConnectionPhase::waking(now) != ConnectionPhase::waking(now + 1));
        QVERIFY(ConnectionPhase::error({ QStringLiteral("a"), FixAction::retry() }, std::nullopt)
            != ConnectionPhase::error({ QStringLiteral("a"), FixAction::signIn() }, std::nullopt));
        QVERIFY(FixAction::retryAt(now) != FixAction::retryAt(now + 1));
        // The kind matters as well as the date, even though both fixes read "Try again" once the
        // retry date has arrived.
        QVERIFY(FixAction::retryAt(now) != FixAction::retry());
    }

    // Pins the rounding. Seconds round up first, and the unit is chosen afterwards: 88.6 becomes
    // 89 and stays in seconds, while 89.4 becomes 90 and switches to minutes, where 90 / 60 = 1.5
    // rounds up to 2. Likewise 121 s gives 3 min. Minutes are the largest unit, so an hour reads
    // 60 min.
    void fixTitles_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("ahead"); // seconds from now to the retry date
        QTest::addColumn<QString>("title");
        const int retryAt = int(FixAction::Kind::retryAt);
        QTest::newRow("0.2 s ahead") << retryAt << 0.2 << QStringLiteral("Try again in 1 s");
        QTest::newRow("now") << retryAt << 0.0 << QStringLiteral("Try again");
        QTest::newRow("past") << retryAt << -5.0 << QStringLiteral("Try again");
        QTest::newRow("45 s") << retryAt << 45.0 << QStringLiteral("Try again in 45 s");
        QTest::newRow("88.6 s") << retryAt << 88.6 << QStringLiteral("Try again in 89 s");
        QTest::newRow("89 s") << retryAt << 89.0 << QStringLiteral("Try again in 89 s");
        QTest::newRow("89.4 s") << retryAt << 89.4 << QStringLiteral("Try again in 2 min");
        QTest::newRow("90 s") << retryAt << 90.0 << QStringLiteral("Try again in 2 min");
        QTest::newRow("120 s") << retryAt << 120.0 << QStringLiteral("Try again in 2 min");
        QTest::newRow("121 s") << retryAt << 121.0 << QStringLiteral("Try again in 3 min");
        QTest::newRow("an hour") << retryAt << 3600.0 << QStringLiteral("Try again in 60 min");
        QTest::newRow("signIn") << int(FixAction::Kind::signIn) << 0.0 << QStringLiteral("Sign in to Tesla");
        QTest::newRow("approveKey") << int(FixAction::Kind::approveKey) << 0.0
                                    << QStringLiteral("Open Tesla app to approve key");
        QTest::newRow("retry") << int(FixAction::Kind::retry) << 0.0 << QStringLiteral("Try again");
        QTest::newRow("wake") << int(FixAction::Kind::wake) << 0.0 << QStringLiteral("Wake car");
        QTest::newRow("openBilling") << int(FixAction::Kind::openBilling) << 0.0
                                     << QStringLiteral("Open Tesla billing");
        QTest::newRow("allowThisMac") << int(FixAction::Kind::allowThisMac) << 0.0 << QStringLiteral("Open Settings");
    }
    void fixTitles()
    {
        QFETCH(int, kind);
        QFETCH(double, ahead);
        QFETCH(QString, title);
        // Only retryAt uses the offset; other kinds get a default Date, so their 0.0 in the table
        // has no effect.
        const FixAction fix { static_cast<FixAction::Kind>(kind),
            kind == int(FixAction::Kind::retryAt) ? now + ahead : Date {} };
        QCOMPARE(fix.title(now), title);
    }

    void readStatistics()
    {
        const JSONTree doc = JSONTree::object({ { "charge_state", JSONTree::object({ { "battery_level", 64 } }) } });
        // The inner parentheses are required: braces do not shield commas from the preprocessor,
        // which would split the initializer into several macro arguments.
        QVERIFY(!(VehicleRead { CarState::online, {}, {}, doc }.stats()));
        QVERIFY(!(VehicleRead { CarState::online, {}, 1.0, {} }.stats()));
        const auto stats = VehicleRead { CarState::online, {}, 1700000000500.0, doc }.stats();
        // QVERIFY returns from the test on failure, so the dereference below never touches an
        // empty result.
        QVERIFY(stats);
        // The half second must survive the change of unit: 1700000000500 ms / 1000 = 1700000000.5
        // s.
        QCOMPARE(stats->readAt, Date::fromUnixSeconds(1700000000.5));
    }
};

// Runs on a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestConnectionPhase)
#include "tst_connectionphase.moc"
