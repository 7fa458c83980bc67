// The trends card against `nimbo trends --json` on the same log, and how an owner reads it.
#include <QCategoryAxis>
#include <QComboBox>
#include <QFile>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Design/Readout.h"
#include "Design/Theme.h"
#include "SoftwareTimeline.h"
#include "Pixels.h"
#include "TestSupport.h"
#include "TrendChart.h"
#include "TrendsCard.h"

#include <cmath>

namespace {

using TestSupport::exactPixels;

// The trailing Z in the strings passed here makes Qt read them as UTC, so each instant is the same
// whatever zone the test process runs in. The milliseconds go through a double without loss, being
// far below 2^53.
Date at(const char* iso)
{
    return Date::fromUnixMillis(
        double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch()));
}

// One fixed instant serves the card's clock and the command line's --now, so both cut the same
// days. It falls on December 15 in all four zones tested: 02:30 in Los Angeles, 19:30 in Tokyo and
// 23:30 in Auckland.
const Date now = at("2026-12-15T10:30:00Z");

// The card's charts as the chart module draws them; a card without the module shows a
// sentence in their place, which these tests cannot read.
TrendChart* drawn(DayChart* chart)
{
    // The accessors hand out the base type DayChart. The cast gives null when what the card holds
    // is not the module's chart.
    auto* trend = dynamic_cast<TrendChart*>(chart);
    // QVERIFY returns without a value, so it cannot be used in a helper that returns a pointer.
    // qFatal ends the run here, before a caller dereferences null.
    if (!trend)
        qFatal("The trends card shows no chart: the chart module was not loaded.");
    return trend;
}

TrendChart* tiresOf(const TrendsCard& card)
{
    return drawn(card.tiresChart());
}

TrendChart* rangeOf(const TrendsCard& card)
{
    return drawn(card.rangeChart());
}

// A year and more of readings, one every 15.5 hours, so that days fall differently in
// each time zone: tyres on most rows, the rear right low now and then, a charge level
// under 20 % on some rows, and three versions with a downgrade between them.
std::vector<LogRow> yearOfReadings()
{
    // Rows run newest first here, while threeDays() runs oldest first. The last row lies about
    // 425.6 days back (659 * 55800 s + 300 s), so a period of 365 days is covered with room to
    // spare.
    std::vector<LogRow> rows;
    for (int i = 0; i < 660; ++i) {
        // Row 0 is at 10:25 UTC on December 15 and row 1 at 18:55 UTC on December 14. In Tokyo row
        // 1 is already 03:55 on December 15, so the two share a day there but not in UTC. A wrong
        // zone therefore moves points between days.
        LogRow r(now - i * 55800.0 - 300);
        // Every fifth row carries no tyres, so a day may have a reading yet no tyre point. The
        // rear right drops to 2.60 on rows 0, 46 and so on; row 0 is the newest, which gives the
        // log a current alert to report.
        if (i % 5 != 3)
            r.tires = Tires { 2.90 + 0.01 * (i % 7), 2.88 + 0.01 * (i % 5), 2.85 + 0.01 * (i % 3),
                i % 23 == 0 ? 2.60 : 2.86 };
        // The charge runs from 15 to 94. 7 and 80 share no factor, so the remainder visits all 80
        // values before repeating: row 0 has 15, row 11 has 92 and row 12 has 19.
        const double soc = 15 + (i * 7) % 80;
        r.soc = soc;
        // The small term taken off by age makes the estimate for a full battery differ from day to
        // day. Row 0 gives 46.5 mi at 15 %, or 310 at full; row 100 gives 231.5 mi at 75 %, or
        // about 308.7. With equal values a shifted day would go unnoticed.
        r.rangeMi = soc * 3.1 - i * 0.01;
        // Read forward in time, the log has 2025.32.1, then 2026.8.3, then 2026.20.1, with one row
        // (i == 150) back on 2026.8.3 in the middle of the last. That return must not add a fourth
        // entry to the software list.
        r.version = i > 420 ? QStringLiteral("2025.32.1")
            : (i > 200 || i == 150) ? QStringLiteral("2026.8.3")
                                    : QStringLiteral("2026.20.1");
        rows.push_back(std::move(r));
    }
    return rows;
}

// Three days in UTC: even tyres, a low rear right, even tyres again.
std::vector<LogRow> threeDays()
{
    std::vector<LogRow> rows;
    // All three readings are at 09:00 UTC, before the 10:30 of the fixed clock, so the last one
    // counts as today's. The low value, 2.69, is 0.21 bar under the other wheels.
    for (const auto& [when, rr] : { std::pair { "2026-12-13T09:00:00Z", 2.9 }, std::pair { "2026-12-14T09:00:00Z", 2.69 },
             std::pair { "2026-12-15T09:00:00Z", 2.9 } }) {
        LogRow r(at(when));
        r.tires = Tires { 2.9, 2.9, 2.9, rr };
        r.soc = 80;
        // 248 mi at 80 % is 310 mi at a full battery, or 499 km when rounded. The range chart's
        // text is checked against these figures.
        r.rangeMi = 248;
        r.version = QStringLiteral("2026.44.2");
        rows.push_back(std::move(r));
    }
    return rows;
}

Units units(Units::Distance distance, Units::Pressure pressure)
{
    Units u;
    u.distance = distance;
    u.pressure = pressure;
    return u;
}

// Sets everything, then waits for the worker's answer.
void load(TrendsCard& card, LogRows rows, const Units& u, const QTimeZone& zone, const QString& locale, int days)
{
    // The spy exists before the first setter runs, so it is already listening when the card starts
    // its work.
    QSignalSpy ready(&card, &TrendsCard::ready);
    card.setUnits(u);
    card.setClock(now, zone, locale);
    card.setDays(days);
    // The rows go in last, after the units, clock and period they are to be read with. The answer
    // comes through the event loop, which wait() runs for at most 30 seconds.
    card.setRows(std::move(rows));
    QVERIFY(ready.wait(30'000));
    QVERIFY(card.isReady());
}

// Gives NaN for a missing key or a value that is not a number, instead of a zero that could pass
// for a reading. Both steps are tested before the value is dereferenced.
double number(const JSONTree& tree, const char* key)
{
    return tree[key] && tree[key]->number() ? *tree[key]->number() : NAN;
}

} // namespace

// Lets a Units value be held in the QVariant through which test data rows pass from addColumn to
// QFETCH. The macro has to stand outside the unnamed namespace above.
Q_DECLARE_METATYPE(Units)

class TestTrendsCard : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Set once in initTestCase() and then only read: each row of the command line comparison uses
    // the same log. The temporary directory removes it with the test object.
    QString logPath;

private slots:
    // Qt Test runs this slot before the first test. It writes one JSON object per line from the
    // same yearOfReadings() that the card is given directly, so both sides start from equal rows.
    // The file is closed, and so flushed, when f goes out of scope.
    void initTestCase()
    {
        logPath = dir.filePath(QStringLiteral("readings.jsonl"));
        QFile f(logPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const auto rows = yearOfReadings();
        for (const LogRow& r : rows)
            f.write(Json::encode(r).value() + '\n');
    }

    // Each row pairs a period with another zone, and between them the rows use all three pressure
    // units and both distances. The year in Los Angeles crosses both changes of the clocks, so it
    // includes a day of 23 hours and one of 25.
    void chartsHoldWhatTheCliComputes_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("days");
        QTest::addColumn<Units>("units");
        QTest::newRow("UTC, a week, psi and miles")
            << QByteArray("UTC") << "en_US" << 7 << units(Units::Distance::miles, Units::Pressure::psi);
        QTest::newRow("Auckland, a month, bar and km, German")
            << QByteArray("Pacific/Auckland") << "de_DE" << 30 << units(Units::Distance::kilometers, Units::Pressure::bar);
        QTest::newRow("Tokyo, a quarter, kPa and km, German")
            << QByteArray("Asia/Tokyo") << "de_DE" << 90 << units(Units::Distance::kilometers, Units::Pressure::kPa);
        QTest::newRow("Los Angeles, a year, psi and miles")
            << QByteArray("America/Los_Angeles") << "en_US" << 365
            << units(Units::Distance::miles, Units::Pressure::psi);
    }
    // Loads the rows into a card in this process, runs the command line tool on the log file, and
    // compares the two: tyre lines, alert marks, range line and software list in turn. The tool's
    // JSON holds seconds, bar and miles, so the test converts to the row's units before it
    // compares.
    void chartsHoldWhatTheCliComputes()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, locale);
        QFETCH(int, days);
        QFETCH(Units, units);
        // Nothing may lean on the process's own locale.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        // A failed QCOMPARE returns early from the test. The guard still puts the default locale
        // back, so the next row does not inherit this one.
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });

        TrendsCard card;
        load(card, yearOfReadings(), units, QTimeZone(zone), locale, days);

        // The command line cuts the days by the zone it runs in.
        const auto run = TestSupport::run(TestSupport::binary(QStringLiteral("nimbo")),
            { QStringLiteral("trends"), QStringLiteral("--json"), QStringLiteral("--log"), logPath,
                QStringLiteral("--days"), QString::number(days), QStringLiteral("--now"),
                QString::number(now.unixSeconds(), 'f', 0) },
            {}, std::chrono::seconds(60),
            { QStringLiteral("TZ=") + QString::fromLatin1(zone), QStringLiteral("LANG=") + locale + u".UTF-8" });
        QCOMPARE(run.exitCode, 0);
        const auto cli = JSONTree::decode(run.out);
        QVERIFY(cli);

        const auto& tires = *(*cli)["tires"]->array();
        // Enough days for the loops below to compare something. The upper bound next to it holds
        // because a day gives at most one point.
        QVERIFY(tires.size() > 2);
        QVERIFY(tires.size() <= std::size_t(days));
        const auto& lines = tiresOf(card)->lines();
        QCOMPARE(lines.size(), std::size_t(4));
        QList<QPointF> alertMarks;
        for (std::size_t w = 0; w < 4; ++w) {
            const QList<QPointF> points = lines[w]->points();
            // The sizes are compared before the loop, since it indexes the points by the position
            // of the day in the JSON.
            QCOMPARE(points.size(), qsizetype(tires.size()));
            for (std::size_t j = 0; j < tires.size(); ++j) {
                // This order must match the order of the chart's lines. The name checks after the
                // loop pin its two ends, front left and rear right.
                const char* key = std::array { "fl", "fr", "rl", "rr" }[w];
                QCOMPARE(points[qsizetype(j)].x(), number(tires[j], "day") * 1000);
                QCOMPARE(points[qsizetype(j)].y(), units.pressureValue(number(*tires[j]["tires"], key)));
            }
        }
        QCOMPARE(lines[0]->name(), QStringLiteral("Front left"));
        QCOMPARE(lines[3]->name(), QStringLiteral("Rear right"));

        // The alert is marked on each day the kit finds one, at the low wheel's pressure.
        for (const JSONTree& day : tires) {
            const JSONTree& t = *day["tires"];
            // The pressures are rebuilt in bar, the unit tireAlert() is given, and converted only
            // when a mark is added. Converting first would shift the alert's threshold.
            const Tires pressures { number(t, "fl"), number(t, "fr"), number(t, "rl"), number(t, "rr") };
            if (const auto alert = Trends::tireAlert(pressures))
                for (const auto& [wheel, bar] : pressures.all())
                    if (wheel == alert->wheel)
                        alertMarks.append({ number(day, "day") * 1000, units.pressureValue(bar) });
        }
        QVERIFY(!alertMarks.isEmpty());
        // The marks are compared as a list, so their order by day counts as well as their
        // positions.
        QCOMPARE(tiresOf(card)->marks()->points(), alertMarks);
        const JSONTree& alert = *(*cli)["tireAlert"];
        QVERIFY(!alert.isNull());
        // Only the wheel and the words after it are compared, because the rest of the sentence
        // depends on the row's units and locale.
        QVERIFY2(card.alertText().startsWith(*alert["wheel"]->qstring() + QStringLiteral(" is ")),
            qPrintable(card.alertText()));

        const auto& range = *(*cli)["rangeAt100"]->array();
        QVERIFY(!range.empty());
        const QList<QPointF> rangePoints = rangeOf(card)->lines().front()->points();
        QCOMPARE(rangePoints.size(), qsizetype(range.size()));
        const double perMile = units.distance == Units::Distance::kilometers ? 1.609344 : 1;
        for (std::size_t j = 0; j < range.size(); ++j) {
            QCOMPARE(rangePoints[qsizetype(j)].x(), number(range[j], "day") * 1000);
            QCOMPARE(rangePoints[qsizetype(j)].y(), number(range[j], "estimateAt100Mi") * perMile);
        }

        const auto& software = *(*cli)["software"]->array();
        const auto& shown = card.softwareTimeline()->entries();
        QCOMPARE(shown.size(), software.size());
        // Three entries are expected for each period, even a week. The newest row with 2026.8.3 is
        // about 97 days old, so the software list is not cut to the chosen days.
        QCOMPARE(shown.size(), std::size_t(3));
        for (std::size_t j = 0; j < software.size(); ++j) {
            QCOMPARE(shown[j].version, *software[j]["version"]->qstring());
            // The same instant can be a different date in another zone, so it is turned into a
            // date in the row's zone before it is written in the row's locale.
            const QDate firstSeen = QDateTime::fromMSecsSinceEpoch(
                qint64(number(software[j], "firstSeen") * 1000), QTimeZone(zone))
                                        .date();
            QCOMPARE(shown[j].firstSeen, QLocale(locale).toString(firstSeen, QLocale::LongFormat));
        }
    }

    // The period is one choice among four, made with the keyboard too; the day axis spans it.
    void periodChangesTheDays()
    {
        TrendsCard card;
        load(card, yearOfReadings(), {}, QTimeZone::utc(), QStringLiteral("en_US"), 7);
        QComboBox* picker = card.periodPicker();
        QVERIFY(picker->focusPolicy() & Qt::TabFocus);
        QVERIFY(!picker->accessibleName().isEmpty());
        QCOMPARE(picker->count(), 4);
        QCOMPARE(tiresOf(card)->chart()->animationOptions(), QChart::NoAnimation);

        qsizetype previous = 0;
        // The loop relies on the periods being listed from shortest to longest with 7 first: the
        // card is loaded with 7, and each Down key must reach the next period and show more
        // points.
        for (int days : TrendsPeriod::periods) {
            if (days != 7) {
                QSignalSpy ready(&card, &TrendsCard::ready);
                QTest::keyClick(picker, Qt::Key_Down);
                // Checked straight after the key press, before the event loop runs again, so the
                // worker's answer cannot have been taken in yet.
                QVERIFY(!card.isReady());
                QCOMPARE(card.statusText(), QStringLiteral("Reading the history\u2026"));
                QVERIFY(ready.wait(30'000));
            }
            QCOMPARE(card.days(), days);
            QCOMPARE(picker->currentData().toInt(), days);
            const qsizetype points = tiresOf(card)->lines().front()->points().size();
            QVERIFY2(points > previous, qPrintable(QString::number(points)));
            QVERIFY(points <= days);
            previous = points;
            const QCategoryAxis* axis = tiresOf(card)->dayAxis();
            // The axis runs from the first day to the last, one step fewer than the days: a week
            // gives 6 * 86,400,000 ms. In UTC each day has that length, so the division comes out
            // even.
            QCOMPARE(std::lround((axis->max() - axis->min()) / 86'400'000), long(days - 1));
            QCOMPARE(card.statusText(), QString());
        }
    }

    void aFocusedDayShowsItsDateAndValues_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<Units>("units");
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("yesterday");
        QTest::addColumn<QString>("alert");
        // 2.9 bar is 42.06 psi and 2.69 bar is 39.02 psi. The gap of 0.21 bar is 3.05 psi, shown
        // as 3.0; subtracting the rounded figures would give 3.1, so the alert must be worked out
        // before rounding.
        QTest::newRow("psi, English") << "en_US" << units(Units::Distance::miles, Units::Pressure::psi)
                                      << "Tuesday, December 15, 2026: Front left 42.1 psi, Front right 42.1 psi, "
                                         "Rear left 42.1 psi, Rear right 42.1 psi"
                                      << "Monday, December 14, 2026: Front left 42.1 psi, Front right 42.1 psi, "
                                         "Rear left 42.1 psi, Rear right 39.0 psi, Rear right is 3.0 psi below the others"
                                      << "";
        // The date and the decimal comma follow the locale, while the wheel names and the alert's
        // wording stay in English.
        QTest::newRow("bar, German") << "de_DE" << units(Units::Distance::kilometers, Units::Pressure::bar)
                                     << "Dienstag, 15. Dezember 2026: Front left 2,90 bar, Front right 2,90 bar, "
                                        "Rear left 2,90 bar, Rear right 2,90 bar"
                                     << "Montag, 14. Dezember 2026: Front left 2,90 bar, Front right 2,90 bar, "
                                        "Rear left 2,90 bar, Rear right 2,69 bar, Rear right is 0,21 bar below the others"
                                     << "";
    }
    void aFocusedDayShowsItsDateAndValues()
    {
        QFETCH(QString, locale);
        QFETCH(Units, units);
        QFETCH(QString, today);
        QFETCH(QString, yesterday);
        TrendsCard card;
        card.resize(760, 900);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        load(card, threeDays(), units, QTimeZone::utc(), locale, 7);
        // The newest day's tyres are even: no alert under the chart.
        QCOMPARE(card.alertText(), QString());

        TrendChart* chart = tiresOf(card);
        // Kept for later: a focused day replaces this description with its own text, and Escape
        // must bring the summary back.
        const QString summary = chart->accessibleDescription();
        QCOMPARE(summary, QStringLiteral("3 of the last 7 days have tyre pressures."));
        QCOMPARE(chart->calloutText(), QString());

        // Keyboard focus lands on the newest day.
        card.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&card));
        chart->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(chart->hasFocus());
        // Days are numbered from the oldest, so of the three days index 2 is today and index 1 is
        // the day with the low tyre.
        QCOMPARE(chart->focusedDay(), 2);
        QCOMPARE(chart->focusedText(), today);
        QCOMPARE(chart->accessibleDescription(), today);
        QVERIFY(chart->calloutText().startsWith(today.section(QStringLiteral(": "), 0, 0) + u'\n'));

        QTest::keyClick(chart, Qt::Key_Left);
        QCOMPARE(chart->focusedDay(), 1);
        QCOMPARE(chart->accessibleDescription(), yesterday);
        // The last piece after a comma and a space is the alert sentence. The German decimal comma
        // has no space after it, so "0,21" is not split.
        QVERIFY(chart->calloutText().contains(yesterday.section(QStringLiteral(", "), -1)));
        QTest::keyClick(chart, Qt::Key_Home);
        QCOMPARE(chart->focusedDay(), 0);
        // At the first day the Left key stays put and does not wrap round to the newest.
        QTest::keyClick(chart, Qt::Key_Left);
        QCOMPARE(chart->focusedDay(), 0);
        QTest::keyClick(chart, Qt::Key_End);
        QCOMPARE(chart->focusedDay(), 2);
        QTest::keyClick(chart, Qt::Key_Escape);
        QCOMPARE(chart->focusedDay(), -1);
        QCOMPARE(chart->accessibleDescription(), summary);
        QCOMPARE(chart->calloutText(), QString());

        // The range chart walks the same way, its value in the owner's distance.
        TrendChart* range = rangeOf(card);
        range->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(range->hasFocus());
        QVERIFY2(range->focusedText().endsWith(units.distance == Units::Distance::miles
                         ? QStringLiteral(": Full battery 310 mi")
                         : QStringLiteral(": Full battery 499 km")),
            qPrintable(range->focusedText()));
        QCOMPARE(chart->focusedDay(), -1);
    }

    void hoveringAPointShowsItsDay()
    {
        TrendsCard card;
        card.resize(760, 900);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        load(card, threeDays(), {}, QTimeZone::utc(), QStringLiteral("en_US"), 7);
        TrendChart* chart = tiresOf(card);
        QLineSeries* rearRight = chart->lines()[3];
        const QPointF point = rearRight->points()[1];
        // The point goes from the series' values to the chart's coordinates, then to the scene,
        // then to the view. The mouse event is sent to the viewport because that is where a
        // graphics view receives it.
        const QPoint onScreen = chart->mapFromScene(chart->chart()->mapToScene(chart->chart()->mapToPosition(point, rearRight)));
        QTest::mouseMove(chart->viewport(), onScreen);
        QTRY_COMPARE(chart->focusedDay(), 1);
        QVERIFY(chart->calloutText().startsWith(QStringLiteral("Monday, December 14, 2026\n")));
        QVERIFY(chart->calloutText().contains(QStringLiteral("Rear right 39.0 psi")));
    }

    // Lines and the alert's mark in the theme's colours, and the alert in words beneath.
    void drawnInThePalettesColours_data()
    {
        QTest::addColumn<Palette>("palette");
        QTest::newRow("nimbo") << Palette::nimbo;
        QTest::newRow("ember") << Palette::ember;
    }
    void drawnInThePalettesColours()
    {
        QFETCH(Palette, palette);
        TrendsCard card;
        Theme::set(&card, Theme { palette });
        card.resize(760, 900);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // Four lines apart, and today's tyres alert.
        std::vector<LogRow> rows = threeDays();
        // Each wheel gets its own pressure so that no line lies over another and hides its colour.
        for (LogRow& r : rows)
            r.tires = Tires { 3.1, 3.0, 2.9, 2.8 };
        rows.back().tires = Tires { 3.1, 3.0, 2.9, 2.6 };
        load(card, rows, {}, QTimeZone::utc(), QStringLiteral("en_US"), 7);
        // The other three wheels are at 3.1, 3.0 and 2.9, with 3.0 as both mean and median. The
        // rear right is 0.4 bar under that, or 5.8 psi.
        QCOMPARE(card.alertText(), QStringLiteral("Rear right is 5.8 psi below the others."));

        const PaletteColors& c = colors(palette);
        const QImage tires = tiresOf(card)->grab().toImage();
        // Counting inside the plot area keeps the axis labels out, which could otherwise supply
        // the text colours without any line being drawn.
        const QRect plot = tiresOf(card)->chart()->plotArea().toAlignedRect();
        QVERIFY(exactPixels(tires, plot, c.accent) > 20); // the alert marks
        QVERIFY(exactPixels(tires, plot, c.text) > 20); // the front tyres
        QVERIFY(exactPixels(tires, plot, c.textMuted) > 20); // the rear tyres
        const QImage range = rangeOf(card)->grab().toImage();
        QVERIFY(exactPixels(range, rangeOf(card)->chart()->plotArea().toAlignedRect(), c.accent) > 20);
        QCOMPARE(tiresOf(card)->dayAxis()->labelsFont().family(), Readout::font().family());
    }

    void anEmptyLogSaysSo()
    {
        TrendsCard card;
        load(card, LogRows(), {}, QTimeZone::utc(), QStringLiteral("en_US"), 30);
        // The card is never shown in this test, so isVisible() would be false for every child.
        // isHidden() tells whether the chart itself was hidden.
        QVERIFY(tiresOf(card)->isHidden());
        QVERIFY(rangeOf(card)->isHidden());
        QCOMPARE(card.alertText(), QString());
        QVERIFY(card.softwareTimeline()->entries().empty());
        QCOMPARE(card.softwareTimeline()->accessibleDescription(), QStringLiteral("No software versions in the log."));
    }
};

// The card and its charts are widgets, so the test needs the full QApplication that this macro
// creates.
QTEST_MAIN(TestTrendsCard)
#include "tst_trendscard.moc"
