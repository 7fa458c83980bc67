// The drives card: a month's drives from the reference server, their texts in the owner's
// units, and their routes sketched.
#include <QLabel>
#include <QListView>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include "Design/Theme.h"
#include "DriveDelegate.h"
#include "DrivesCard.h"
#include "Foundation/Sleep.h"
#include "NimboServer.h"
#include "RouteSketch.h"
#include "Client/LiveService.h"
#include "TaskRunner.h"
#include "Pixels.h"
#include "TestSupport.h"

#include <cmath>

namespace {

using TestSupport::exactPixels;

// Drive keeps its times as milliseconds since 1970 in a double, so the result can be assigned or
// compared directly.
double millis(const char* iso)
{
    return double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch());
}

Drive drive(const char* id, const char* start, const char* end, std::optional<QString> path = std::nullopt)
{
    Drive d;
    d.id = QString::fromLatin1(id);
    d.start_at = millis(start);
    d.end_at = millis(end);
    d.miles = 12.4;
    d.max_speed_mph = 71;
    d.start_soc = 80;
    d.end_soc = 74;
    d.path = std::move(path);
    return d;
}

// Three points that do not lie on one line, in the JSON form in which a drive carries its path.
const QString routeJson = QStringLiteral(R"([{"lat": 52.52, "lon": 13.40}, {"lat": 52.53, "lon": 13.42},
    {"lat": 52.51, "lon": 13.45}])");

// Waits for the card's answer to what was just asked.
bool settled(DrivesCard& card)
{
    // isReady() is asked before waiting: if the answer is already in, ready has been emitted and a
    // wait for it would run into the timeout.
    QSignalSpy ready(&card, &DrivesCard::ready);
    return card.isReady() || ready.wait(30'000);
}

// Stands in for a server that answers after the given number of seconds. The arguments are taken
// by value because the coroutine is still running after its caller has returned. The shared
// counter rises just before the answer is handed over, so a test can tell that an answer was given
// even if the card ignores it.
QCoro::Task<LinkResult<std::vector<Drive>>> answerLater(std::vector<Drive> drives, double seconds, std::shared_ptr<int> answered)
{
    co_await sleepFor(seconds, {});
    ++*answered;
    co_return drives;
}

} // namespace

// Makes these types known to QVariant, so the _data functions can use them as columns and QFETCH
// can read them back.
Q_DECLARE_METATYPE(std::vector<Coord>)
Q_DECLARE_METATYPE(Units)
Q_DECLARE_METATYPE(Drive)

class TestDrivesCard : public QObject {
    Q_OBJECT

    std::unique_ptr<NimboServer> m_server;
    // Members are destroyed in reverse order, so the service goes before the network manager it
    // points to, and both go before the server.
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<LiveService> m_service;

private slots:
    void initTestCase()
    {
        // Only the variable supplies the device token.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Without a bus address, D-Bus clients look for a socket in the runtime folder, so that
        // path has to lead nowhere too.
        qputenv("XDG_RUNTIME_DIR", "/nonexistent");
        m_server = std::make_unique<NimboServer>(ServerOptions {});
        QVERIFY2(m_server->start().ok(), "the reference server did not start");
        // The token belongs to the server just started, so the variable can be set only after
        // start() and has to be in place before the first request.
        qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8());
        m_session = std::make_unique<QNetworkAccessManager>();
        m_service = std::make_unique<LiveService>(m_server->baseUrl(), m_session.get());
    }

    // The server is shared by all tests, so a fault added for one data row would otherwise still
    // be active in the next.
    void init() { m_server->clearFaults(); }

    // The month as the server has it: its drives, none, or the failure's sentence.
    void aMonthFromTheServer_data()
    {
        // A fault names the failure and, after the @, the path it applies to. An empty one leaves
        // the server alone, and longAgo picks a month before any drive.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("longAgo");
        QTest::newRow("drives") << QString() << false;
        QTest::newRow("none") << QString() << true;
        QTest::newRow("server error") << QStringLiteral("server-error@/drives") << false;
        QTest::newRow("answer of the wrong shape") << QStringLiteral("wrong-shape@/drives") << false;
    }
    void aMonthFromTheServer()
    {
        QFETCH(QString, fault);
        QFETCH(bool, longAgo);
        if (!fault.isEmpty()) {
            const auto parsed = parseFault(fault);
            QVERIFY(parsed);
            m_server->addFault(*parsed);
        }
        // Ten days back the simulated car has driven every day.
        const QDate day = longAgo ? QDate(2020, 1, 15)
                                  : QDateTime::fromMSecsSinceEpoch(qint64(m_server->now().unixMillis() - 10 * 86'400'000.0),
                                      QTimeZone::utc())
                                        .date();
        // The whole month around that day is requested, which need not be the current one: on 5
        // May, ten days back is 25 April, so April is shown.
        const auto [from, to] = DrivesCard::monthBounds(day.year(), day.month(), QTimeZone::utc());
        // The same question is put to the service directly, and its answer is what the card must
        // show. An added fault therefore has to hold for both requests.
        const auto expected = TestSupport::finish(m_service->drives(from, to));
        // This checks that the task finished at all; the inner result may still be a failure,
        // which is handled further down.
        QVERIFY(expected);

        DrivesCard card;
        card.setZone(QTimeZone::utc(), QStringLiteral("en_US"));
        LiveService* service = m_service.get();
        card.setFetcher([service](Date a, Date b) { return service->drives(a, b); });
        card.setMonth(day.year(), day.month());
        // The answer cannot be taken in before the event loop runs, so the waiting state can be
        // checked right after setMonth().
        QVERIFY(!card.isReady());
        QCOMPARE(card.statusText(), QStringLiteral("Reading the drives\u2026"));
        QVERIFY(settled(card));
        QCOMPARE(card.year(), day.year());
        QCOMPARE(card.month(), day.month());

        // findChild() returns the first label it meets, so the colour check below relies on the
        // status line being that label.
        const auto* status = card.findChild<QLabel*>();
        if (!*expected) {
            QVERIFY(!fault.isEmpty());
            QCOMPARE(card.statusText(), expected->error().message());
            // A failure is told apart from an empty month by its colour as well as by its words.
            QCOMPARE(status->palette().color(QPalette::WindowText), Theme::of(&card).c().accent);
            QCOMPARE(card.model()->rowCount(), 0);
        } else if ((*expected)->empty()) {
            QVERIFY(longAgo);
            QCOMPARE(card.statusText(), QStringLiteral("No drives in January 2020."));
            QCOMPARE(card.model()->rowCount(), 0);
        } else {
            QVERIFY(fault.isEmpty() && !longAgo);
            QCOMPARE(card.statusText(), QString());
            const auto& shown = card.model()->drives();
            QCOMPARE(shown.size(), (*expected)->size());
            for (std::size_t i = 0; i < shown.size(); ++i) {
                QCOMPARE(shown[i].drive, (**expected)[i]);
                QCOMPARE(shown[i].route, (**expected)[i].coordinates());
                // A single point would draw no line, so each of the simulated car's drives needs
                // at least two.
                QVERIFY(shown[i].route.size() > 1);
                if (i > 0)
                    QVERIFY(shown[i - 1].drive.start_at <= shown[i].drive.start_at);
            }
        }
    }

    void withoutAFetcherItAsks()
    {
        DrivesCard card;
        card.setZone(QTimeZone("Pacific/Auckland"), QStringLiteral("en_US"));
        // With no fetcher set, the card emits this signal and leaves the reading to its owner, who
        // answers with setDrives() or setProblem(). It is emitted within setMonth(), so no wait is
        // needed.
        QSignalSpy asked(&card, &DrivesCard::monthRequested);
        card.setMonth(2026, 11);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0][0].toInt(), 2026);
        QCOMPARE(asked[0][1].toInt(), 11);
        // Auckland's November, thirteen hours ahead of UTC.
        QCOMPARE(asked[0][2].value<Date>().unixMillis(), millis("2026-10-31T11:00:00Z"));
        // The end is the start of the next month: 00:00 on 1 December in Auckland is 11:00 UTC on
        // 30 November.
        QCOMPARE(asked[0][3].value<Date>().unixMillis(), millis("2026-11-30T11:00:00Z"));
        QVERIFY(!card.isReady());

        // An answer names the year and month it is for, here the ones just requested.
        card.setProblem(2026, 11, QStringLiteral("The server did not answer."));
        QVERIFY(card.isReady());
        QCOMPARE(card.statusText(), QStringLiteral("The server did not answer."));
        // Reloading asks again for the same month, and the waiting text replaces the earlier
        // problem.
        card.reload();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(card.statusText(), QStringLiteral("Reading the drives\u2026"));
    }

    // A slow answer for a month the owner has left never replaces the month now shown.
    void aLateAnswerForAnEarlierMonthIsDropped()
    {
        DrivesCard card;
        card.setZone(QTimeZone::utc(), QStringLiteral("en_US"));
        auto answered = std::make_shared<int>(0);
        // November's answer takes 0.3 seconds and December's comes without delay, so the month
        // asked for first is answered last.
        card.setFetcher([answered](Date from, Date) {
            const bool november = from.unixMillis() < millis("2026-12-01T00:00:00Z");
            return answerLater({ drive(november ? "nov" : "dec", november ? "2026-11-20T08:00:00Z" : "2026-12-08T08:00:00Z",
                                   november ? "2026-11-20T09:00:00Z" : "2026-12-08T09:00:00Z") },
                november ? 0.3 : 0, answered);
        });
        card.setMonth(2026, 11);
        card.setMonth(2026, 12);
        // Being ready is not enough: December is ready long before November's answer exists, and
        // the check would then prove nothing.
        QVERIFY(TestSupport::spinUntil([&] { return *answered == 2 && card.isReady(); }, std::chrono::seconds(30)));
        // Gives November's answer one more chance to reach the card, so that a wrong replacement
        // would show in the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(card.month(), 12);
        QCOMPARE(card.model()->rowCount(), 1);
        QCOMPARE(card.model()->drives().front().drive.id, QStringLiteral("dec"));
    }

    void textsInTheOwnersUnits_data()
    {
        QTest::addColumn<Drive>("drive");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<Units>("units");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("details");
        Units miles;
        Units km;
        km.distance = Units::Distance::kilometers;
        // 08:14 to 08:52 is 38 minutes. In Auckland, thirteen hours ahead, the same drive starts
        // at 21:14; 12.4 miles are 19.96 km, shown as 20,0, and 71 mph are 114 km/h.
        const Drive morning = drive("a", "2026-12-08T08:14:00Z", "2026-12-08T08:52:00Z");
        QTest::newRow("miles, under an hour") << morning << QByteArray("UTC") << "en_US" << miles << "Tue 8 Dec, 08:14\u201308:52"
                               << "12.4 mi \u00B7 38 min \u00B7 top 71 mph \u00B7 battery 80 % \u2192 74 %";
        QTest::newRow("kilometres in Auckland, German")
            << morning << QByteArray("Pacific/Auckland") << "de_DE" << km << "Di. 8 Dez., 21:14\u201321:52"
            << "20,0 km \u00B7 38 min \u00B7 top 114 km/h \u00B7 battery 80 % \u2192 74 %";
        // Ends on the next day, so the title repeats weekday and date for the end. Without a start
        // level the battery part is left out.
        Drive late = drive("b", "2026-12-08T23:30:00Z", "2026-12-09T00:40:00Z");
        late.start_soc.reset();
        // 60 minutes and 20 seconds show as 1 h with no minutes, and 0.04 miles round to 0.0. Here
        // the end level is missing, which drops the battery part just the same.
        Drive hour = drive("c", "2026-12-08T10:00:00Z", "2026-12-08T11:00:20Z");
        hour.end_soc.reset();
        hour.miles = 0.04;
        QTest::newRow("an hour, a few yards")
            << hour << QByteArray("UTC") << "en_US" << miles << "Tue 8 Dec, 10:00\u201311:00"
            << "0.0 mi \u00B7 1 h \u00B7 top 71 mph";
        QTest::newRow("past midnight, no charge levels")
            << late << QByteArray("UTC") << "en_US" << miles << "Tue 8 Dec, 23:30\u2013Wed 9 Dec 00:40"
            << "12.4 mi \u00B7 1 h 10 min \u00B7 top 71 mph";
    }
    void textsInTheOwnersUnits()
    {
        QFETCH(Drive, drive);
        QFETCH(QByteArray, zone);
        QFETCH(QString, locale);
        QFETCH(Units, units);
        QFETCH(QString, title);
        QFETCH(QString, details);
        QCOMPARE(DrivesModel::title(drive, QTimeZone(zone), QLocale(locale)), title);
        QCOMPARE(DrivesModel::details(drive, units, QLocale(locale)), details);

        DrivesCard card;
        card.setUnits(units);
        card.setZone(QTimeZone(zone), locale);
        card.setDrives(2026, 12, { drive });
        QVERIFY(settled(card));
        // A screen reader gets title and details as one text, so the row's accessible text has to
        // follow units, zone and locale too.
        QCOMPARE(card.model()->index(0).data(Qt::AccessibleTextRole).toString(), title + QStringLiteral(": ") + details);
    }

    // Each route is drawn inside its row's sketch; a drive without one leaves it bare.
    void routesAreSketched_data()
    {
        // Two palettes are tried, so a route drawn in a fixed colour would fail for at least one
        // of them.
        QTest::addColumn<Palette>("palette");
        QTest::newRow("nimbo") << Palette::nimbo;
        QTest::newRow("ember") << Palette::ember;
    }
    void routesAreSketched()
    {
        QFETCH(Palette, palette);
        DrivesCard card;
        Theme::set(&card, Theme { palette });
        card.setZone(QTimeZone::utc(), QStringLiteral("en_US"));
        card.resize(760, 480);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // Out of order: the list runs oldest first.
        card.setDrives(2026, 12,
            { drive("no path", "2026-12-09T08:00:00Z", "2026-12-09T09:00:00Z"),
                drive("route", "2026-12-08T08:00:00Z", "2026-12-08T09:00:00Z", routeJson),
                drive("bad path", "2026-12-10T08:00:00Z", "2026-12-10T09:00:00Z", QStringLiteral("[{\"lat\": 1}")) });
        QVERIFY(settled(card));
        QCOMPARE(card.statusText(), QString());
        // The model has sorted the drives by start, so the one with a route, given second, is now
        // row 0. The drive with cut-off JSON is still listed, but has nothing to sketch.
        const auto& drives = card.model()->drives();
        QCOMPARE(drives.size(), std::size_t(3));
        QCOMPARE(drives[0].drive.id, QStringLiteral("route"));
        QCOMPARE(drives[0].route.size(), std::size_t(3));

        // visualRect() answers in viewport coordinates, so the viewport is grabbed and not the
        // list around it.
        const QImage shot = card.list()->viewport()->grab().toImage();
        const QColor accent = colors(palette).accent;
        for (int row = 0; row < 3; ++row) {
            const QRect rowRect = card.list()->visualRect(card.model()->index(row));
            QVERIFY(rowRect.height() == DriveDelegate::rowHeight);
            const QRect sketch = DriveDelegate::sketchRect(rowRect).toAlignedRect();
            const int route = exactPixels(shot, sketch, accent);
            // Some accent pixels prove that a line was drawn; its exact length is left open. The
            // bare rows must have none at all in the sketch area.
            if (row == 0)
                QVERIFY2(route > 20, qPrintable(QString::number(route)));
            else
                QCOMPARE(route, 0);
        }
    }

    void sketchGeometry_data()
    {
        QTest::addColumn<std::vector<Coord>>("route");
        QTest::addColumn<QPolygonF>("expected");
        // A 120 × 80 box with 6 free on each side: 108 × 68 to draw in, centred on (60, 40).
        QTest::newRow("east at 60° north") << std::vector<Coord> { { 60, 10 }, { 60, 10.02 } }
                                           << QPolygonF(QList<QPointF> { { 6, 40 }, { 114, 40 } });
        // Latitude grows northwards but y grows downwards, so the southern start is at y 74 and
        // the northern end at y 6.
        QTest::newRow("north, drawn upwards") << std::vector<Coord> { { 50, 8 }, { 50.01, 8 } }
                                              << QPolygonF(QList<QPointF> { { 60, 74 }, { 60, 6 } });
        // 0.02° of longitude at 60° north are as long as 0.01° of latitude: a square.
        QTest::newRow("shape kept") << std::vector<Coord> { { 59.995, 9.99 }, { 60.005, 10.01 } }
                                    << QPolygonF(QList<QPointF> { { 26, 74 }, { 94, 6 } });
        // A single point has no extent to scale by, so it is put in the centre of the box.
        QTest::newRow("one point") << std::vector<Coord> { { 10, 10 } } << QPolygonF(QList<QPointF> { { 60, 40 } });
        // Latitude 95 and longitude 200 are out of range and dropped. The other three count as one
        // place, even with a ten-millionth of a degree between them, so one centred point remains.
        QTest::newRow("off the Earth and repeated")
            << std::vector<Coord> { { 95, 10 }, { 10, 10 }, { 10, 10 }, { 10, 200 }, { 10, 10.0000001 } }
            << QPolygonF(QList<QPointF> { { 60, 40 } });
        QTest::newRow("none") << std::vector<Coord> {} << QPolygonF();
    }
    void sketchGeometry()
    {
        QFETCH(std::vector<Coord>, route);
        QFETCH(QPolygonF, expected);
        // One scale serves both directions. The square route is limited by the height of 68, so it
        // reaches 34 to either side of the centre at x 60, from 26 to 94, and leaves the rest of
        // the width free.
        const QPolygonF line = RouteSketch::fit(route, QRectF(0, 0, 120, 80), 6);
        // Equal sizes are checked first because the loop indexes both polygons.
        QCOMPARE(line.size(), expected.size());
        for (qsizetype i = 0; i < line.size(); ++i)
            QVERIFY2(std::hypot(line[i].x() - expected[i].x(), line[i].y() - expected[i].y()) < 0.5,
                qPrintable(QStringLiteral("%1: (%2, %3)").arg(i).arg(line[i].x()).arg(line[i].y())));
    }
};

// Widgets are shown and grabbed here, so a full QApplication is needed.
QTEST_MAIN(TestDrivesCard)
#include "tst_drivescard.moc"
