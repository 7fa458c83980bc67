#include "History/EvGas.h"
#include "History/SavingsMonth.h"

#include <QTest>

#include <limits>

namespace {

using Sessions = std::vector<ChargeSession>;
using Rows = std::vector<LogRow>;

ChargeSession charge(double start, double end, double kwh, std::optional<bool> atHome = true, bool fast = false)
{
    ChargeSession s;
    s.start = Date { start };
    s.end = Date { end };
    s.kwh = kwh;
    s.atHome = atHome;
    s.fast = fast;
    return s;
}

LogRow odometer(double at, double miles)
{
    LogRow r { Date { at } };
    r.odometerMi = miles;
    return r;
}

constexpr double inf = std::numeric_limits<double>::infinity();
const QString settings = QStringLiteral("Set home rate, gas price and MPG in Settings");
const QString receipts = QStringLiteral("Waiting on Supercharger receipts");
const QString away = QStringLiteral("Charging away from home is in this window");
const QString noHome = QStringLiteral("No home charging in the last 30 days");
const QString odometers = QStringLiteral("Needs two odometer readings");

} // namespace

Q_DECLARE_METATYPE(Sessions)
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(SavingsMonth::Outcome)

class TestSavings : public QObject {
    Q_OBJECT

private slots:
    void evGas()
    {
        const auto s = EvGas::savings(100, 0.15, 1000, 25, 4);
        QVERIFY(s);
        QCOMPARE(s->evUsd, 100 * 0.15);
        QCOMPARE(s->gallons, 40.0);
        QCOMPARE(s->gasUsd, 160.0);
        QCOMPARE(s->savedUsd, 160.0 - 100 * 0.15);
        QCOMPARE(EvGas::savings(10, 0.15, 0, 25, 4)->gallons, 0.0);
        QVERIFY(!EvGas::savings(10, 0.15, -1, 25, 4));
        QVERIFY(!EvGas::savings(-1, 0.15, 10, 25, 4));
        QVERIFY(!EvGas::savings(10, 0, 10, 25, 4));
        QVERIFY(!EvGas::savings(10, 0.15, 10, 25, inf));
        QVERIFY(!EvGas::savings(std::nan(""), 0.15, 10, 25, 4));
    }

    void evaluate_data()
    {
        QTest::addColumn<Sessions>("sessions");
        QTest::addColumn<int>("unmatched");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("gasPrice");
        QTest::addColumn<SavingsMonth::Outcome>("expected");
        // The window starts at 1000.
        const Sessions home { charge(900, 1100, 60), charge(2000, 2100, 40) };
        const Rows drove { odometer(1500, 2000), odometer(500, 100), odometer(3000, 3000), odometer(1200, 2000) };
        const SavingsMonth::Outcome saved = SavingsMonth::Saved { 4 * (1000.0 / 25) - 0.15 * 100 };
        QTest::newRow("saved") << home << 0 << true << drove << 0.15 << 4.0 << saved;
        QTest::newRow("no rate") << Sessions {} << 0 << false << Rows {} << 0.0 << 4.0
                                 << SavingsMonth::Outcome { SavingsMonth::Unavailable { settings } };
        QTest::newRow("no gas price") << home << 0 << true << drove << 0.15 << -1.0
                                      << SavingsMonth::Outcome { SavingsMonth::Unavailable { settings } };
        QTest::newRow("receipts not fetched") << home << 0 << false << drove << 0.15 << 4.0
                                              << SavingsMonth::Outcome { SavingsMonth::Unavailable { receipts } };
        QTest::newRow("unmatched receipt") << home << 1 << true << drove << 0.15 << 4.0
                                           << SavingsMonth::Outcome { SavingsMonth::Unavailable { away } };
        QTest::newRow("fast session") << Sessions { charge(1000, 1100, 5, true, true) } << 0 << true << drove << 0.15
                                      << 4.0 << SavingsMonth::Outcome { SavingsMonth::Unavailable { away } };
        QTest::newRow("place unknown") << Sessions { charge(1000, 1100, 5, std::nullopt) } << 0 << true << drove << 0.15
                                       << 4.0 << SavingsMonth::Outcome { SavingsMonth::Unavailable { away } };
        QTest::newRow("away before the window") << Sessions { charge(100, 999, 5, false), charge(2000, 2100, 100) } << 0
                                                << true << drove << 0.15 << 4.0 << saved;
        QTest::newRow("no charging") << Sessions {} << 0 << true << drove << 0.15 << 4.0
                                     << SavingsMonth::Outcome { SavingsMonth::Unavailable { noHome } };
        QTest::newRow("one odometer reading") << home << 0 << true << Rows { odometer(1500, 10) } << 0.15 << 4.0
                                              << SavingsMonth::Outcome { SavingsMonth::Unavailable { odometers } };
        QTest::newRow("parked all month")
            << home << 0 << true << Rows { odometer(1500, 1000), odometer(5100, 1000) } << 0.15 << 4.0
            << SavingsMonth::Outcome { SavingsMonth::Saved { -0.15 * 100 } };
        QTest::newRow("infinite gas price") << home << 0 << true << drove << 0.15 << inf
                                            << SavingsMonth::Outcome { SavingsMonth::Unavailable { settings } };
    }
    void evaluate()
    {
        QFETCH(Sessions, sessions);
        QFETCH(int, unmatched);
        QFETCH(bool, ready);
        QFETCH(Rows, rows);
        QFETCH(double, rate);
        QFETCH(double, gasPrice);
        QFETCH(SavingsMonth::Outcome, expected);
        QCOMPARE(SavingsMonth::evaluate(sessions, unmatched, ready, rows, Date { 1000 }, rate, 25, gasPrice), expected);
    }

    void odometerMiles()
    {
        QCOMPARE(SavingsMonth::odometerMiles(
                     Rows { odometer(1000, 5), odometer(999, 1), odometer(2000, 12.5) }, Date { 1000 }),
            std::optional(7.5));
        QCOMPARE(SavingsMonth::odometerMiles(Rows { odometer(1000, 5), odometer(1000, 9) }, Date { 0 }), std::nullopt);
        QCOMPARE(SavingsMonth::odometerMiles(Rows { odometer(1000, 5), odometer(2000, 4) }, Date { 0 }), std::nullopt);
        QCOMPARE(
            SavingsMonth::odometerMiles(Rows { LogRow(Date { 1 }), LogRow(Date { 2 }) }, Date { 0 }), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSavings)
#include "tst_savings.moc"
