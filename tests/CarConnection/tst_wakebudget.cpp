// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QTest>

#include "CarConnection/Backoff.h"
#include "CarConnection/WakeLimiter.h"

namespace {
// Every age and expected wait is counted from this fixed instant, so no test here depends on the
// real time.
constexpr Date now { 700000000.0 };
constexpr double minute = 60;

// Fills the log directly instead of through record(), so nothing is pruned and the entries keep
// the given order. A positive age lies in the past, a negative one in the future.
WakeLimiter limiterAt(const QList<double>& agesInSeconds)
{
    WakeLimiter limiter;
    for (double age : agesInSeconds)
        limiter.log.push_back({ now - age, WakeLimiter::Origin::user });
    return limiter;
}
} // namespace

// The tests pass the current time, and for delay() the random number, as arguments. Results are
// therefore exact and the limits can be tested to the second.
class TestWakeBudget : public QObject {
    Q_OBJECT

private slots:
    void delay_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("random");
        QTest::addColumn<double>("expected");
        // With random at 0.5 the jitter cancels out and the bare curve shows: 2, 3, 4.5, 6.75,
        // each 1.5 times the one before. The next step would be 10.125, which the cap turns into
        // 8.
        QTest::newRow("wake first") << QStringLiteral("wakePoll") << 0 << 0.5 << 2.0;
        QTest::newRow("wake second") << QStringLiteral("wakePoll") << 1 << 0.5 << 3.0;
        QTest::newRow("wake third") << QStringLiteral("wakePoll") << 2 << 0.5 << 4.5;
        QTest::newRow("wake fourth") << QStringLiteral("wakePoll") << 3 << 0.5 << 6.75;
        QTest::newRow("wake capped") << QStringLiteral("wakePoll") << 4 << 0.5 << 8.0;
        QTest::newRow("wake far out") << QStringLiteral("wakePoll") << 10 << 0.5 << 8.0;
        // Jitter is applied after the cap, so a capped delay still spreads by a fifth either way.
        // Random 0 gives 8 * 0.8 = 6.4, and random just under 1 gives almost 8 * 1.2 = 9.6, above
        // the cap itself.
        QTest::newRow("jitter low after the cap") << QStringLiteral("wakePoll") << 10 << 0.0 << 6.4;
        QTest::newRow("jitter high after the cap") << QStringLiteral("wakePoll") << 10 << 0.999999 << 9.5999968;
        QTest::newRow("pairing second") << QStringLiteral("pairingPoll") << 1 << 0.5 << 4.2;
        QTest::newRow("pairing fourth") << QStringLiteral("pairingPoll") << 3 << 0.5 << 8.232;
        // 3 * 1.4^4 is 11.5248, still below the cap of 15. One more step would give about 16.13,
        // so the next row is capped.
        QTest::newRow("pairing fifth") << QStringLiteral("pairingPoll") << 4 << 0.5 << 3 * 1.4 * 1.4 * 1.4 * 1.4;
        QTest::newRow("pairing capped") << QStringLiteral("pairingPoll") << 5 << 0.5 << 15.0;
        // 1.4 to the power 100000 is too large for a double, and the result must still be the cap,
        // not infinity or NaN.
        QTest::newRow("huge attempt stays capped") << QStringLiteral("pairingPoll") << 100000 << 0.5 << 15.0;
        // 1 * 2^3 = 8. The last field of this Backoff is 0, which switches jitter off, so a random
        // of 0.9 changes nothing.
        QTest::newRow("custom") << QStringLiteral("custom") << 3 << 0.9 << 8.0;
    }
    void delay()
    {
        QFETCH(QString, preset);
        const Backoff backoff = preset == u"wakePoll" ? Backoff::wakePoll
            : preset == u"pairingPoll"                ? Backoff::pairingPoll
                                                      : Backoff { 1, 2, 100, 0 };
        QFETCH(int, attempt);
        QFETCH(double, random);
        QFETCH(double, expected);
        // The delays come from floating-point products, so they are compared within a tolerance.
        // On failure the value is printed with 17 digits, enough to show a tiny difference.
        QVERIFY2(qAbs(backoff.delay(attempt, random) - expected) < 1e-6,
            qPrintable(QString::number(backoff.delay(attempt, random), 'g', 17)));
    }

    void nextAllowed_data()
    {
        QTest::addColumn<QList<double>>("ages"); // seconds before now
        QTest::addColumn<double>("expectedWait"); // seconds after now; -1 for none
        QTest::newRow("empty") << QList<double>() << -1.0;
        QTest::newRow("one recent wake") << QList<double> { 10 * minute } << -1.0;
        // Two wakes within the hour use up the budget. The older one is 50 minutes old and leaves
        // the window in 10.
        QTest::newRow("two recent wakes") << QList<double> { 50 * minute, 10 * minute } << 10 * minute;
        QTest::newRow("order does not matter") << QList<double> { 10 * minute, 50 * minute } << 10 * minute;
        QTest::newRow("older one left the window") << QList<double> { 61 * minute, 10 * minute } << -1.0;
        // The window is open at its far end: 3600 seconds is out, while 3599 in the next row still
        // counts and leaves a wait of one second.
        QTest::newRow("exactly an hour ago no longer counts") << QList<double> { 3600, 5 } << -1.0;
        QTest::newRow("just under an hour still counts") << QList<double> { 3599, 5 } << 1.0;
        QTest::newRow("a wake right now counts") << QList<double> { 0, 30 * minute } << 30 * minute;
        // Only the wake 5 seconds ago counts here, so one is still free. Counting the two future
        // entries would block the car.
        QTest::newRow("future wakes do not count") << QList<double> { -60, -120, 5 } << -1.0;
        // More wakes in the hour than the cap (a stored log, a clock set back and forward):
        // the budget frees up once all but one of them are an hour old.
        QTest::newRow("three recent wakes wait for the second")
            << QList<double> { 40 * minute, 20 * minute, 5 } << 40 * minute;
        // Sorted by age these are 50, 40, 20 minutes and 5 seconds. Three must leave the window,
        // and the third is 20 minutes old, so the wait is 40 minutes.
        QTest::newRow("four recent wakes, out of order, wait for the third")
            << QList<double> { 20 * minute, 50 * minute, 5, 40 * minute } << 40 * minute;
    }
    void nextAllowed()
    {
        QFETCH(QList<double>, ages);
        const WakeLimiter limiter = limiterAt(ages);
        QFETCH(double, expectedWait);
        const auto next = limiter.nextAllowed(now);
        if (expectedWait < 0) {
            QVERIFY(!next);
        } else {
            QVERIFY(next);
            QCOMPARE(*next - now, expectedWait);
        }
    }

    void recordPrunesAfterTwoDays()
    {
        // The first entry is one second past the two-day limit and is the only one record() may
        // drop.
        WakeLimiter limiter = limiterAt({ 172801, 172800, 3 * 3600 });
        limiter.record(WakeLimiter::Origin::user, now);
        QCOMPARE(limiter.log.size(), std::size_t(3));
        QCOMPARE(limiter.log[0].at, now - 172800); // exactly 48 hours old stays
        QCOMPARE(limiter.log[1].at, now - 3 * 3600);
        QCOMPARE(limiter.log[2].at, now);
        // The entry from three hours ago is kept but lies outside the hour, so the wake just
        // recorded is the only one that counts.
        QCOMPARE(limiter.nextAllowed(now), std::optional<Date>());
        limiter.record(WakeLimiter::Origin::user, now + 1);
        // Now two wakes count, at now and now + 1. The budget frees up when the first turns an
        // hour old, at now + 3600.
        QCOMPARE(limiter.nextAllowed(now + 1), std::optional<Date>(now + 3600));
    }

    void recordKeepsEntriesFromAClockSetBack()
    {
        // This entry lies an hour in the future, as after a clock set back. Pruning goes by old
        // age only, so it must survive.
        WakeLimiter limiter = limiterAt({ -3600 });
        limiter.record(WakeLimiter::Origin::user, now);
        QCOMPARE(limiter.log.size(), std::size_t(2));
    }

    void countSince()
    {
        const WakeLimiter limiter = limiterAt({ 3 * 86400, 3600, 60 });
        // The start of the range is included: the wake exactly 3600 seconds ago counts, and drops
        // out when the start moves one second later.
        QCOMPARE(limiter.count(now - 3600), 2);
        QCOMPARE(limiter.count(now - 3599), 1);
        QCOMPARE(limiter.count(now - 4 * 86400), 3); // unpruned old entries still count
        QCOMPARE(limiter.count(now), 0);
    }

    void storedForm()
    {
        QCOMPARE(Json::encode(WakeLimiter()).value(), QByteArray(R"({"log":[]})"));
        // 12.25 has an exact binary form, so the stored text can be compared byte for byte.
        const WakeLimiter limiter = limiterAt({ 12.25 });
        const QByteArray bytes = Json::encode(limiter).value();
        QCOMPARE(bytes, QByteArray(R"({"log":[{"at":699999987.75,"origin":"user"}]})"));
        const auto back = Json::decode<WakeLimiter>(bytes);
        QVERIFY2(back.ok(), qPrintable(back.error().message));
        QCOMPARE(*back, limiter);
    }

    void storedFormRejects_data()
    {
        // Each row breaks one thing, so a decoder that fills in defaults or converts text to
        // numbers fails on a row that names the cause.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no log") << QByteArray("{}");
        QTest::newRow("entry without at") << QByteArray(R"({"log":[{"origin":"user"}]})");
        QTest::newRow("entry without origin") << QByteArray(R"({"log":[{"at":1}]})");
        QTest::newRow("unknown origin") << QByteArray(R"({"log":[{"at":1,"origin":"car"}]})");
        QTest::newRow("at as text") << QByteArray(R"({"log":[{"at":"1","origin":"user"}]})");
        QTest::newRow("not json") << QByteArray("log");
    }
    void storedFormRejects()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!Json::decode<WakeLimiter>(json).ok());
    }
};

QTEST_GUILESS_MAIN(TestWakeBudget)
#include "tst_wakebudget.moc"
