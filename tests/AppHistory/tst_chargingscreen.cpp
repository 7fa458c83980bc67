/*
 * Checks the charging screen from log rows to table, savings text, receipt notes and CSV export. A
 * fixed set of rows goes in through the screen's setters, a worker computes the month in the
 * background, and the computed signal says that the model and texts can be read. Tests therefore
 * create their signal spy before the change that starts the work, and wait for it before they
 * compare results. Clock, time zone and locale are passed in, so the expected texts do not depend
 * on the machine.
 */
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ChargingScreen.h"
#include "ChargingSessionsModel.h"
#include "History/Ledger.h"

namespace {

// The Z at the end of the strings makes them UTC, so the same instant results whatever zone the
// test machine is in.
Date at(const char* iso)
{
    return Date::fromUnixMillis(
        double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch()));
}

// Leaving out kwh keeps the row's energy unset, which is not the same as 0.0. For home, nullopt
// means that nobody knows whether the car was at home, and such a session gets no price.
LogRow row(const char* when, const char16_t* state, std::optional<double> kwh, std::optional<bool> home = true,
    bool fast = false)
{
    LogRow r(at(when));
    r.charging = QString::fromUtf16(state);
    if (kwh)
        r.energyAddedKwh = *kwh;
    r.atHome = home;
    r.fast = fast;
    return r;
}

// A row without a charging state; its reading serves to work out the miles driven in a month.
LogRow odometer(const char* when, double miles)
{
    LogRow r(at(when));
    r.odometerMi = miles;
    return r;
}

// Late on 30 November in UTC is already 1 December in Berlin: the first session moves month.
LogRows fixture()
{
    // Four sessions come out of these rows: 10 kWh at home on 30 November, 30 kWh of fast charging
    // away on 10 December, 4000 kWh at home on 20 December, and one from 28 December that no later
    // row ends. In UTC that makes one session in November and three in December; in Berlin
    // December has all four. The odometer rows are 300 miles apart, both in November.
    return LogRows(std::vector<LogRow> {
        odometer("2026-11-10T08:00:00Z", 1000),
        odometer("2026-11-29T08:00:00Z", 1300),
        row("2026-11-30T23:15:00Z", u"Charging", 0.0),
        row("2026-11-30T23:30:00Z", u"Charging", 6.0),
        row("2026-11-30T23:45:00Z", u"Complete", 10.0),
        row("2026-11-30T23:55:00Z", u"Disconnected", std::nullopt),
        row("2026-12-10T12:00:00Z", u"Charging", 2.0, false, true),
        row("2026-12-10T12:30:00Z", u"Charging", 30.0, false, true),
        row("2026-12-10T12:40:00Z", u"Disconnected", std::nullopt, false),
        row("2026-12-20T10:00:00Z", u"Charging", 1.0),
        row("2026-12-20T18:00:00Z", u"Charging", 4000.0),
        row("2026-12-20T19:00:00Z", u"Disconnected", std::nullopt),
        row("2026-12-28T08:00:00Z", u"Charging", 3.5, std::nullopt),
    });
}

// Named outright, so that dates and amounts are not formatted by the machine's own locale.
const QString locale = QStringLiteral("en_US");

} // namespace

// Slots that need a screen build their own, so no month, rate or receipt carries over from one to
// the next.
class TestChargingScreen : public QObject {
    Q_OBJECT

    // Sets everything, then waits for the worker's answer.
    static void load(ChargingScreen& screen, const QTimeZone& zone, int year, int month, bool receipts = true)
    {
        // Created before the setters run, so no answer they cause can be missed.
        QSignalSpy computed(&screen, &ChargingScreen::computed);
        screen.setClock(at("2026-12-29T12:00:00Z"), zone, locale);
        screen.setRates(0.31, 4.59, 28);
        // Not calling setReceipts() differs from passing an empty list: without the call the
        // screen still waits for receipts, while an empty list says that there are none.
        if (receipts)
            screen.setReceipts({});
        screen.setMonth(year, month);
        // The rows come last because nothing is computed without them; by now the month, rates and
        // clock are in place.
        screen.setRows(fixture());
        QVERIFY(computed.wait(30'000));
        // Only the last request's answer counts; wait out any still in flight.
        while (computed.wait(200)) { }
    }

private slots:
    void tableHoldsWhatTheKitComputes_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("monthStart");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("firstStart");
        QTest::addColumn<QString>("firstEnd");
        // In the owner's short local form; an end on the start's day gives only its time.
        QTest::newRow("UTC") << QByteArray("UTC") << "2026-12-01T00:00:00Z" << 3 << "12/10/26 12:00 PM"
                             << "12:30 PM";
        // Berlin is an hour ahead of UTC in winter: 23:15 UTC on 30 November shows as 12:15 AM on
        // 1 December, and the month starts at 23:00 UTC. That brings in a fourth session, which
        // becomes the first row.
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << "2026-11-30T23:00:00Z" << 4 << "12/1/26 12:15 AM"
                                << "12:45 AM";
    }
    void tableHoldsWhatTheKitComputes()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, monthStart);
        QFETCH(int, rows);
        QFETCH(QString, firstStart);
        QFETCH(QString, firstEnd);
        const QTimeZone tz(zone);
        ChargingScreen screen;
        load(screen, tz, 2026, 12);

        // Builds the expected sessions straight from the ledger, with the rate and the empty
        // receipts that load() sets. A lower bound is enough, since the fixture has nothing after
        // December.
        std::vector<ChargeSession> month;
        for (const ChargeSession& s : Ledger::sessions(fixture()))
            if (!(s.start < at(monthStart.toLatin1().constData())))
                month.push_back(s);
        const auto expected = Ledger::price(month, 0.31, {});
        QCOMPARE(screen.model()->sessions(), expected);
        QCOMPARE(screen.model()->rowCount(), rows);

        auto* m = screen.model();
        QCOMPARE(m->index(0, ChargingSessionsModel::startColumn).data().toString(), firstStart);
        QCOMPARE(m->index(0, ChargingSessionsModel::endColumn).data().toString(), firstEnd);
        // Counting from the end suits both zones, because Berlin's extra session is added at the
        // front. The last row is the open session of 28 December, the one before it the 4000 kWh
        // at home, and the one before that the fast charge.
        const int last = rows - 1;
        QCOMPARE(
            m->index(last, ChargingSessionsModel::stateColumn).data().toString(), QStringLiteral("still charging"));
        QCOMPARE(m->index(last, ChargingSessionsModel::priceColumn).data().toString(),
            QStringLiteral("— Set home in Settings to price this"));
        // 4000 kWh at 0.31 is 1240, large enough to show the thousands separator.
        QCOMPARE(m->index(last - 1, ChargingSessionsModel::priceColumn).data().toString(), QStringLiteral("$1,240.00"));
        QCOMPARE(m->index(last - 1, ChargingSessionsModel::whereColumn).data().toString(), QStringLiteral("Home"));
        QCOMPARE(m->index(last - 2, ChargingSessionsModel::whereColumn).data().toString(), QStringLiteral("Fast"));
        QCOMPARE(m->index(last - 2, ChargingSessionsModel::priceColumn).data().toString(),
            QStringLiteral("— No Supercharger receipt yet"));
        // The fast session of 10 December was away from home, so a text takes the place of a
        // savings figure.
        QCOMPARE(screen.savingsText(), QStringLiteral("Charging away from home is in this window"));

        // The table is drawn with its rows.
        screen.resize(760, 640);
        screen.show();
        // Cell positions and widths mean something only once the window is laid out, so the
        // geometry checks wait for it.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QVERIFY(screen.table()->visualRect(m->index(last, 0)).isValid());

        // Every cell shows whole: the dates and amounts on one line, a reason for a missing
        // price on as many as it takes; the spare width goes to the prices, not the mostly
        // empty State.
        QTableView* table = screen.table();
        const QFontMetrics metrics = table->fontMetrics();
        // What a cell keeps of its width for the text, as Qt's item delegate lays it out.
        const int margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < ChargingSessionsModel::columnCount_; ++c) {
                const QString text = m->index(r, c).data().toString();
                const QRect cell = table->visualRect(m->index(r, c));
                // Columns other than the price have to fit on one line. A price text may wrap, so
                // its height is measured at the cell's width instead; the 1000 is just a generous
                // limit for that measurement.
                if (c != ChargingSessionsModel::priceColumn) {
                    QVERIFY2(metrics.horizontalAdvance(text) <= cell.width() - margins, qPrintable(text));
                    continue;
                }
                const QRect needs
                    = metrics.boundingRect(QRect(0, 0, cell.width() - margins, 1000), Qt::TextWordWrap, text);
                QVERIFY2(needs.height() <= cell.height(), qPrintable(text));
            }
        QVERIFY(table->columnWidth(ChargingSessionsModel::stateColumn)
            < table->columnWidth(ChargingSessionsModel::priceColumn));
    }

    // Receipts that come before the rows match no session yet: the card says it is reading
    // the log instead of showing an empty table and a count the month will contradict. A
    // month worked out again stays on screen meanwhile; another month's does not.
    void saysItIsReadingUntilTheMonthIsWorkedOut()
    {
        ChargingScreen screen;
        screen.resize(760, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QSignalSpy computed(&screen, &ChargingScreen::computed);
        screen.setClock(at("2026-12-29T12:00:00Z"), QTimeZone::utc(), locale);
        screen.setRates(0.31, 4.59, 28);
        SuperchargerSession fast;
        // Five minutes into the fast session, which runs from 12:00 to 12:30, so it matches once
        // the rows are in.
        fast.chargeStartDateTime = QStringLiteral("2026-12-10T12:05:00Z");
        screen.setReceipts({ fast });
        screen.setMonth(2026, 12);
        // All three must hold together: the status text, a hidden table and no word yet about
        // receipts.
        const auto reading = [&] {
            return screen.statusText() == u"Reading the log…" && !screen.table()->isVisible()
                && screen.receiptsText().isEmpty();
        };
        QVERIFY(reading());
        QVERIFY(!computed.wait(500)); // nothing to work out without the rows
        QVERIFY(reading());

        screen.setRows(fixture());
        // setRows() returns before the worker's answer is delivered, so the screen must still say
        // it is reading at this point.
        QVERIFY(reading());
        QVERIFY(computed.wait(30'000));
        QCOMPARE(screen.statusText(), QString());
        QVERIFY(screen.table()->isVisible());
        QCOMPARE(screen.model()->rowCount(), 3);
        QCOMPARE(screen.receiptsText(), QString()); // the receipt is the fast session's

        // The same month again, as when the place is shown again: the last result stays.
        screen.setRows(fixture());
        // The status says that work is under way, while the table keeps its three rows from the
        // last result.
        QCOMPARE(screen.statusText(), QStringLiteral("Reading the log…"));
        QVERIFY(screen.table()->isVisible());
        QCOMPARE(screen.model()->rowCount(), 3);
        QVERIFY(computed.wait(30'000));

        // The rows are not set again: the screen still has them and works out November from those.
        // The December table has to go at once, before the answer comes.
        screen.setMonth(2026, 11);
        QVERIFY(reading());
        QVERIFY(computed.wait(30'000));
        QVERIFY(screen.table()->isVisible());
        QCOMPARE(screen.model()->rowCount(), 1);
        // The receipt belongs to a December session, so November must not report it as unmatched.
        QCOMPARE(screen.receiptsText(), QString());
    }

    void savingsCardSaysTheKitsTexts()
    {
        ChargingScreen screen;
        // November in UTC: one home session and two odometer readings.
        load(screen, QTimeZone::utc(), 2026, 11, false);
        // November has no fast session, yet no figure is given until the receipts have been set.
        QCOMPARE(screen.savingsText(), QStringLiteral("Waiting on Supercharger receipts"));

        QSignalSpy computed(&screen, &ChargingScreen::computed);
        // An empty list is enough to release the figure. 300 miles at 28 MPG take 10.71 gallons,
        // or $49.18 at $4.59; less $3.10 for 10 kWh at home that leaves $46.08.
        screen.setReceipts({});
        QVERIFY(computed.wait(30'000));
        // 300 miles at 28 MPG and $4.59 a gallon, less 10 kWh at $0.31.
        QCOMPARE(screen.savingsText(), QStringLiteral("$46.08 saved against gas"));

        // The same rates in euros: the saving is in the owner's money, not dollars.
        screen.setRates(0.31, 4.59, 28, QStringLiteral("EUR"));
        QVERIFY(computed.wait(30'000));
        // Checks the currency sign alone, so the test does not depend on where the locale puts it.
        QVERIFY2(screen.savingsText().contains(u'\u20ac') && !screen.savingsText().contains(u'$'),
            qPrintable(screen.savingsText()));

        // One missing value is enough: gas price and MPG are still given, but without the home
        // rate there is no saving to state.
        screen.setRates(std::nullopt, 4.59, 28);
        QVERIFY(computed.wait(30'000));
        QCOMPARE(screen.savingsText(), QStringLiteral("Set home rate, gas price and MPG in Settings"));
    }

    void monthPickerChangesTheMonth()
    {
        ChargingScreen screen;
        load(screen, QTimeZone::utc(), 2026, 12);
        QCOMPARE(screen.model()->rowCount(), 3);
        QSignalSpy computed(&screen, &ChargingScreen::computed);
        // The picker alone must start the new computation; the test makes no call to setMonth()
        // here.
        screen.monthPicker()->setDate(QDate(2026, 11, 1));
        QVERIFY(computed.wait(30'000));
        QCOMPARE(screen.model()->rowCount(), 1);
        QVERIFY(!screen.monthPicker()->accessibleName().isEmpty());
        QVERIFY(!screen.table()->accessibleName().isEmpty());
    }

    void receiptsThatMatchNoSessionAreCounted()
    {
        ChargingScreen screen;
        load(screen, QTimeZone::utc(), 2026, 12);
        SuperchargerSession stray;
        // Inside the month on show but at a time when no session ran, so it has to be counted as
        // unmatched.
        stray.chargeStartDateTime = QStringLiteral("2026-12-05T09:00:00Z");
        QSignalSpy computed(&screen, &ChargingScreen::computed);
        screen.setReceipts({ stray });
        QVERIFY(computed.wait(30'000));
        QCOMPARE(screen.receiptsText(), QStringLiteral("1 fast-charging receipt matches no session in the log."));
        // A failed fetch passes an empty list together with a message. The message replaces the
        // count, and the savings go back to waiting, even though December's charging away from
        // home gave another text when the empty list came without an error.
        screen.setReceipts({}, QStringLiteral("The server did not answer."));
        QVERIFY(computed.wait(30'000));
        QCOMPARE(screen.receiptsText(), QStringLiteral("The server did not answer."));
        QCOMPARE(screen.savingsText(), QStringLiteral("Waiting on Supercharger receipts"));
    }

    // Amounts with thousands separators and texts from a receipt are quoted so a
    // spreadsheet reads each as one field.
    void csvQuotesFieldsAsSpreadsheetsExpect()
    {
        ChargeSession home;
        home.start = at("2026-12-20T10:00:00Z");
        home.end = at("2026-12-20T18:00:00Z");
        home.kwh = 4000;
        home.atHome = true;
        // Copied from the home session, so atHome stays true. The exported place is still Fast,
        // which shows that fast charging takes precedence over home.
        ChargeSession fast = home;
        fast.fast = true;
        fast.kwh = 30.5;
        fast.open = true;
        // One session for each way a price can turn out: worked out from the home rate, taken from
        // a receipt with its own currency, and missing with a reason.
        const std::vector<PricedSession> sessions {
            { home, SessionPrice::home(1240, 0.31) },
            { fast, SessionPrice::supercharger(12.5, QStringLiteral("X\"Y"), QStringLiteral("Site, North")) },
            { home, SessionPrice::unpriced(QStringLiteral("Add your home rate in Settings")) },
        };
        const QByteArray csv = ChargingSessionsModel::csv(sessions, QTimeZone::utc(), locale);
        const QList<QByteArray> lines = csv.split('\n');
        // Splitting at the line feed leaves an empty fifth piece after the last line, and a
        // carriage return at the end of the other four.
        QCOMPARE(lines.size(), 5); // four lines, each ending CRLF
        for (int i = 0; i < 4; ++i)
            QVERIFY(lines[i].endsWith('\r'));
        QCOMPARE(lines[0], QByteArray("start,end,kwh,amount,currency,price,unpriced,where,still charging\r"));
        // The amount stays a plain number for calculation. The formatted price contains a comma
        // and so is the one field here that needs quotes.
        QCOMPARE(lines[1], QByteArray("2026-12-20 10:00,2026-12-20 18:00,4000,1240.00,USD,\"$1,240.00\",,Home,no\r"));
        // A quote inside a field is doubled and the whole field quoted, so X"Y becomes "X""Y". The
        // two checks cover the start and the end of the line and leave the formatted price between
        // them open.
        QVERIFY2(lines[2].startsWith("2026-12-20 10:00,2026-12-20 18:00,30.5,12.50,\"X\"\"Y\","), lines[2]);
        QVERIFY2(lines[2].endsWith(",,Fast,yes\r"), lines[2]);
        // Without a price, amount and currency stay empty, the price field holds a dash in UTF-8,
        // and the reason gets a column of its own.
        QCOMPARE(lines[3],
            QByteArray(
                "2026-12-20 10:00,2026-12-20 18:00,4000,,,\xE2\x80\x94,Add your home rate in Settings,Home,no\r"));
    }

    void exportWritesTheShownSessions()
    {
        ChargingScreen screen;
        load(screen, QTimeZone::utc(), 2026, 12);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sessions.csv"));
        QVERIFY(bool(screen.exportCsv(path)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte what csv() returns for the sessions in the model, so the export may
        // neither add a byte order mark nor change line ends.
        QCOMPARE(file.readAll(), ChargingSessionsModel::csv(screen.model()->sessions(), QTimeZone::utc(), locale));

        // The folder does not exist and the export does not create it: the caller gets an error
        // with a message to show.
        const auto refused = screen.exportCsv(dir.filePath(QStringLiteral("missing/sessions.csv")));
        QVERIFY(!refused);
        QVERIFY(refused.error().message.startsWith(QStringLiteral("Could not write the sessions to ")));
    }
};

// The screen is a widget, so the tests need the full application object that this macro creates.
// The moc file is included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestChargingScreen)
#include "tst_chargingscreen.moc"
