/*
 * Checks how log rows become charge sessions, how those sessions are priced from a home rate or
 * from receipts, and how receipt text and fees are read. The helpers at the top build rows,
 * sessions, receipts and fees with plain defaults, so a case states just what matters to it. Times
 * are small second counts on the Date scale, and receipts get the same instants as ISO text. The
 * table-driven tests pair a _data slot, which fills rows, with a slot of the same name that runs
 * once per row. The tests share no state, so their order does not matter.
 */
#include "History/Ledger.h"
#include "History/Receipt.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace {

// A row as the log holds it: time, charging state and energy, and whatever else the case needs.
LogRow plugged(double at, const char16_t* state, std::optional<double> kwh, std::optional<double> soc = {})
{
    // The place is preset to home, as in session(), so the rows and the expected sessions agree
    // unless a test changes one side. Leaving out soc keeps it empty, which stands for a row with
    // no reading.
    LogRow r { Date { at } };
    r.charging = QString::fromUtf16(state);
    r.energyAddedKwh = kwh;
    r.soc = soc;
    r.atHome = true;
    return r;
}

using Rows = std::vector<LogRow>;
using Sessions = std::vector<ChargeSession>;

// Builds the expected side of a comparison. Fields not set here keep their defaults, so rows meant
// to match it should not carry a charge level or charger power.
ChargeSession session(double start, double end, double kwh, bool open = false)
{
    ChargeSession s;
    s.start = Date { start };
    s.end = Date { end };
    s.kwh = kwh;
    s.atHome = true;
    s.open = open;
    return s;
}

// The stop time stays unset, and a test that needs one assigns it afterwards. The start is raw
// text so that unreadable dates can be passed too.
SuperchargerSession receipt(qint64 id, const QString& start, std::vector<SuperchargerSession::Fee> fees = {})
{
    SuperchargerSession r;
    r.sessionId = Json::Integer { id };
    r.chargeStartDateTime = start;
    r.fees = std::move(fees);
    return r;
}

// Everything but the type may be absent, which lets the tests mix fees with and without an amount,
// currency or unit.
SuperchargerSession::Fee fee(const char* type, std::optional<double> total, std::optional<QString> currency = {},
    std::optional<QString> uom = {}, std::optional<double> base = {})
{
    SuperchargerSession::Fee f;
    f.feeType = QString::fromLatin1(type);
    f.totalDue = total;
    f.currencyCode = std::move(currency);
    f.uom = std::move(uom);
    f.usageBase = base;
    return f;
}

// ISO text of an instant given in seconds since 2001.
QString iso(double at)
{
    // UTC matters here: Qt::ISODate then ends the text in Z, and the receipt parser rejects text
    // without a zone. iso(0) gives 2001-01-01T00:00:00Z; the cast drops any fraction of a second.
    return QDateTime::fromSecsSinceEpoch(qint64(Date { at }.unixSeconds()), QTimeZone::utc()).toString(Qt::ISODate);
}

// Being fast is what ties a session to receipts; the prices cases pass a home rate of 0.3 as well,
// and it goes unused for these sessions.
ChargeSession fastSession(double start, double end)
{
    ChargeSession s = session(start, end, 40);
    s.fast = true;
    s.atHome = false;
    return s;
}

} // namespace

// These let the types travel through QVariant in the test tables. The macro has to stand outside
// any namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(ChargeSession)
Q_DECLARE_METATYPE(SessionPrice)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(Sessions)

class TestLedger : public QObject {
    Q_OBJECT

private slots:
    void sessions_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<Sessions>("expected");
        // The unplugged row at 180 repeats 7.5 kWh but does not stretch the session, which ends at
        // 120, the last plugged-in row.
        QTest::newRow("one charge, then unplugged") << Rows { plugged(0, u"Charging", 0.0),
            plugged(60, u"Charging", 3.0), plugged(120, u"Complete", 7.5), plugged(180, u"Disconnected", 7.5) }
                                                    << Sessions { session(0, 120, 7.5) };
        // The energy counter restarts with a new charge, so falling from 7.5 to 0.2 splits the
        // rows even though no unplugged row lies between them.
        QTest::newRow("counter drop starts a new session")
            << Rows { plugged(0, u"Charging", 7.5), plugged(60, u"Charging", 0.2), plugged(120, u"Disconnected", {}) }
            << Sessions { session(0, 0, 7.5), session(60, 60, 0.2) };
        // A dip of 0.04 kWh is taken as noise: the session goes on to 60 and keeps the highest
        // reading, 7.5, not the last one.
        QTest::newRow("small drop keeps the session")
            << Rows { plugged(0, u"Charging", 7.50), plugged(60, u"Charging", 7.46), plugged(90, u"Disconnected", {}) }
            << Sessions { session(0, 60, 7.5) };
        QTest::newRow("no energy, no session") << Rows { plugged(0, u"Charging", 0.0), plugged(60, u"Stopped", 0.0),
            plugged(90, u"Disconnected", {}) } << Sessions {};
        // Only the session still plugged in at the newest row is open; the first was closed by the
        // unplugged row at 60.
        QTest::newRow("still charging is open")
            << Rows { plugged(0, u"Charging", 1.0), plugged(60, u"Disconnected", {}), plugged(120, u"Charging", 2.0) }
            << Sessions { session(0, 0, 1.0), session(120, 120, 2.0, true) };
        QTest::newRow("newest row without a state closes")
            << Rows { plugged(0, u"Charging", 1.0), LogRow(Date { 60 }) } << Sessions { session(0, 0, 1.0) };
        // The row at 60 is plugged in but has no energy reading, so the end stays at 0.
        QTest::newRow("plugged in without energy changes nothing")
            << Rows { plugged(0, u"Charging", 1.0), plugged(60, u"NoPower", {}), plugged(120, u"Disconnected", {}) }
            << Sessions { session(0, 0, 1.0) };
        // Same rows as the first case in another order, so the result must not depend on the order
        // of the input.
        QTest::newRow("out of order") << Rows { plugged(180, u"Disconnected", {}), plugged(120, u"Complete", 7.5),
            plugged(0, u"Charging", 0.0), plugged(60, u"Charging", 3.0) }
                                      << Sessions { session(0, 120, 7.5) };
        QTest::newRow("empty") << Rows {} << Sessions {};
    }
    void sessions()
    {
        QFETCH(Rows, rows);
        QFETCH(Sessions, expected);
        QCOMPARE(Ledger::sessions(rows), expected);
    }

    void sessionCarriesFirstKnownPlaceAndPeaks()
    {
        Rows rows { plugged(0, u"Starting", 0.5, 20), plugged(60, u"Charging", 4.0, 30), plugged(120, u"Charging", 9.0),
            plugged(180, u"Complete", 9.0, 41) };
        // The first row has no place, so the session takes it from the second, which says away.
        // The later home value must not replace it.
        rows[0].atHome = std::nullopt;
        rows[1].atHome = false;
        rows[2].atHome = true;
        rows[1].chargerPowerKw = 11;
        rows[2].chargerPowerKw = 7;
        // One fast row marks the whole session as fast, and the later false does not undo it.
        rows[2].fast = true;
        rows[3].fast = false;
        const auto found = Ledger::sessions(rows);
        QCOMPARE(found.size(), std::size_t(1));
        const ChargeSession& s = found[0];
        QCOMPARE(s.startSoc, std::optional(20.0));
        // The third row has no charge level, so the end level comes from the last row.
        QCOMPARE(s.endSoc, std::optional(41.0));
        QCOMPARE(s.atHome, std::optional(false));
        QCOMPARE(s.peakKw, std::optional(11.0));
        QVERIFY(s.fast);
        // Complete still counts as plugged in, so the session stays open until a row shows
        // otherwise.
        QVERIFY(s.open);
        QCOMPARE(s.end, Date { 180 });
    }

    void prices_data()
    {
        QTest::addColumn<ChargeSession>("charge");
        QTest::addColumn<std::optional<double>>("rate");
        QTest::addColumn<QString>("expected"); // kind:detail
        // 10 kWh at 0.3 gives the 3 in the expected text. The cases below copy this session and
        // change only the place.
        ChargeSession home = session(0, 3600, 10);
        QTest::newRow("home") << home << std::optional(0.3) << QStringLiteral("home:3");
        QTest::newRow("home without rate")
            << home << std::optional<double>() << QStringLiteral("Add your home rate in Settings");
        ChargeSession away = home;
        away.atHome = false;
        QTest::newRow("away") << away << std::optional(0.3) << QStringLiteral("Away from home: price unknown");
        ChargeSession unknown = home;
        unknown.atHome = std::nullopt;
        QTest::newRow("place unknown") << unknown << std::optional(0.3)
                                       << QStringLiteral("Set home in Settings to price this");
        // Receipts start at 10:00 (1), 10:40 (2); sessions below are in seconds from 10:00.
        QTest::newRow("receipt 29:59 before")
            << fastSession(1799, 4000) << std::optional(0.3) << QStringLiteral("receipt:1");
        // In the case above, receipt 1 began 1799 s before the session and wins although receipt 2
        // starts during it, so the nearest start is not what decides. One second later, receipt 1
        // is a full 30 minutes early and drops out; receipt 2 is taken although it starts 500 s
        // after the session's end.
        QTest::newRow("receipt 30:00 before")
            << fastSession(1800, 1900) << std::optional(0.3) << QStringLiteral("receipt:2");
        QTest::newRow("receipt during") << fastSession(-7200, 0) << std::optional(0.3) << QStringLiteral("receipt:1");
        QTest::newRow("no receipt") << fastSession(90000, 90100) << std::optional(0.3)
                                    << QStringLiteral("No Supercharger receipt yet");
    }
    void prices()
    {
        QFETCH(ChargeSession, charge);
        QFETCH(std::optional<double>, rate);
        QFETCH(QString, expected);
        // The undated receipt comes first, so every case also shows that it is passed over.
        // Receipt 1 totals 20.5 + 1.25 = 21.75 with its currency on one fee only; receipt 2 names
        // none and falls back to USD.
        const std::vector<SuperchargerSession> receipts {
            receipt(0, QStringLiteral("not a date")),
            receipt(1, iso(0), { fee("CHARGING", 20.5, QStringLiteral("EUR")), fee("PARKING", 1.25) }),
            receipt(2, iso(2400), { fee("CHARGING", 9) }),
        };
        const auto priced = Ledger::price(std::vector { charge }, rate, receipts);
        QCOMPARE(priced.size(), std::size_t(1));
        QCOMPARE(priced[0].session, charge);
        const SessionPrice& p = priced[0].price;
        if (expected == u"home:3") {
            QCOMPARE(p, SessionPrice::home(3.0, 0.3));
        } else if (expected == u"receipt:1") {
            QCOMPARE(p, SessionPrice::supercharger(21.75, QStringLiteral("EUR"), std::nullopt));
        } else if (expected == u"receipt:2") {
            QCOMPARE(p, SessionPrice::supercharger(9, QStringLiteral("USD"), std::nullopt));
        } else {
            // Any other expected text is the reason for having no price. A new home or receipt
            // case therefore needs its own branch above, or its tag would be compared as a reason.
            QCOMPARE(p, SessionPrice::unpriced(expected));
            QCOMPARE(p.label(QStringLiteral("en_US")), QStringLiteral("\u2014"));
        }
    }

    void unmatchedReceipts()
    {
        const std::vector<SuperchargerSession> receipts { receipt(1, iso(0)), receipt(2, QStringLiteral("garbage")),
            receipt(3, iso(100000)), receipt(4, iso(500)) };
        ChargeSession slow = session(99000, 101000, 5); // not fast: no receipt belongs to it
        // The fast session claims two receipts, 1 and 4, which start 600 s and 100 s before it.
        // Receipt 3 falls inside the slow session only and so is left over, as is receipt 2 with
        // its unreadable date. The order of the input is kept.
        const auto left = Ledger::unmatched(receipts, std::vector { fastSession(600, 700), slow });
        std::vector<qint64> ids;
        for (const auto& r : left)
            ids.push_back(r.sessionId.value);
        QCOMPARE(ids, (std::vector<qint64> { 2, 3 }));
        QCOMPARE(Ledger::unmatched(receipts, {}).size(), receipts.size());
    }

    void labelsInTheLocale_data()
    {
        QTest::addColumn<SessionPrice>("price");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("label");
        QTest::newRow("home, US") << SessionPrice::home(1234.5, 0.3) << QStringLiteral("en_US")
                                  << QStringLiteral("$1,234.50");
        QTest::newRow("home, Germany") << SessionPrice::home(3, 0.3) << QStringLiteral("de_DE")
                                       << QStringLiteral("3,00\u00a0$");
        QTest::newRow("euros, France") << SessionPrice::supercharger(
            12.5, QStringLiteral("EUR"), QStringLiteral("Lyon"))
                                       << QStringLiteral("fr_FR") << QStringLiteral("12,50\u00a0\u20ac");
        // Yen has no minor unit, so no decimals appear, and the Japanese locale uses the
        // full-width sign.
        QTest::newRow("yen, Japan") << SessionPrice::supercharger(1500, QStringLiteral("JPY"), std::nullopt)
                                    << QStringLiteral("ja_JP") << QStringLiteral("\uffe51,500");
        // A code that is not a currency is written after the number as it stands, with two
        // decimals.
        QTest::newRow("not a currency") << SessionPrice::supercharger(2, QStringLiteral("??"), std::nullopt)
                                        << QStringLiteral("en_US") << QStringLiteral("2.00 ??");
        QTest::newRow("unpriced") << SessionPrice::unpriced(QStringLiteral("x")) << QStringLiteral("en_US")
                                  << QStringLiteral("\u2014");
    }
    void labelsInTheLocale()
    {
        QFETCH(SessionPrice, price);
        QFETCH(QString, locale);
        QFETCH(QString, label);
        QCOMPARE(price.label(locale), label);
    }

    // Without an argument the label takes the locale from the environment, so this fails when run
    // under another one.
    void labelFollowsTheUserLocale()
    {
        // Tests run with LANG=en_US.UTF-8.
        QCOMPARE(SessionPrice::home(3, 0.3).label(), QStringLiteral("$3.00"));
    }

    void receiptValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("unixSeconds");
        QTest::newRow("UTC") << QStringLiteral("2024-05-01T14:03:00Z") << std::optional(1714572180.0);
        // 16:03 at +02:00 and 09:33 at -04:30 are both 14:03 UTC, so the three rows share one
        // expected value.
        QTest::newRow("offset") << QStringLiteral("2024-05-01T16:03:00+02:00") << std::optional(1714572180.0);
        QTest::newRow("negative offset") << QStringLiteral("2024-05-01T09:33:00-04:30") << std::optional(1714572180.0);
        QTest::newRow("leap day") << QStringLiteral("2024-02-29T00:00:00Z") << std::optional(1709164800.0);
        // From here on the text must give no date at all rather than a near guess: an impossible
        // day, a missing zone, a fraction, a missing time and hour 24 are all refused.
        QTest::newRow("no leap day") << QStringLiteral("2023-02-29T00:00:00Z") << std::optional<double>();
        QTest::newRow("no zone") << QStringLiteral("2024-05-01T14:03:00") << std::optional<double>();
        QTest::newRow("fraction") << QStringLiteral("2024-05-01T14:03:00.5Z") << std::optional<double>();
        QTest::newRow("date only") << QStringLiteral("2024-05-01") << std::optional<double>();
        QTest::newRow("hour 24") << QStringLiteral("2024-05-01T24:00:00Z") << std::optional<double>();
        QTest::newRow("empty") << QString() << std::optional<double>();
    }
    void receiptValues()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, unixSeconds);
        SuperchargerSession r = receipt(1, text);
        // Both fields get the same text, so start and stop are held to the same parsing rules.
        r.chargeStopDateTime = text;
        const auto expected = unixSeconds ? std::optional(Date::fromUnixSeconds(*unixSeconds)) : std::nullopt;
        QCOMPARE(Receipt::start(r), expected);
        QCOMPARE(Receipt::stop(r), expected);
    }

    void receiptTotals()
    {
        // With no fees the total is zero and the currency USD, but the energy is empty, which
        // keeps unknown apart from 0 kWh.
        const SuperchargerSession none = receipt(1, QString());
        QCOMPARE(Receipt::totalDue(none), 0.0);
        QCOMPARE(Receipt::currency(none), QStringLiteral("USD"));
        QCOMPARE(Receipt::kwh(none), std::nullopt);
        QCOMPARE(Receipt::stop(none), std::nullopt);

        auto energy = fee("CHARGING", 10, QStringLiteral("CAD"), QStringLiteral("KWH"), 20);
        energy.usageTier2 = 5;
        const SuperchargerSession full = receipt(2, QString(),
            { energy, fee("CHARGING", 1, {}, QStringLiteral("min"), 30),
                fee("PARKING", {}, QStringLiteral("USD"), QStringLiteral("kwh"), 99) });
        // 10 + 1, with the parking fee adding nothing because it has no amount.
        QCOMPARE(Receipt::totalDue(full), 11.0);
        // The first fee's currency is used, although the parking fee names USD.
        QCOMPARE(Receipt::currency(full), QStringLiteral("CAD"));
        // The base and second tier of the energy fee add up, 20 + 5. The 30 minutes and the 99 on
        // the parking fee stay out.
        QCOMPARE(Receipt::kwh(full), std::optional(25.0));
    }
};

// Runs without a GUI application, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
