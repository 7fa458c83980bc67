// The simulated car's roads: a route runs along streets, turns only at corners and takes
// each road's speed; the car's own drives follow them.
#include "Roads.h"
#include "SimulatedCar.h"

#include <QTest>

#include <cmath>

namespace {

const Coord home { 37.4, -122.1 };

// Miles east and north of home.
Coord at(double east, double north)
{
    // A degree of latitude counts as 69 miles and a degree of longitude as 69 times the cosine of
    // home's latitude, about 54.8 miles here. So at(0.5, 0.5) adds about 0.00725 to the latitude
    // and 0.00912 to the longitude.
    return { home.lat + north / 69.0, home.lon + east / (69.0 * std::cos(home.lat * 3.141592653589793 / 180)) };
}

bool alongOneAxis(Coord a, Coord b)
{
    // The tolerance of 1e-9 degrees is about a tenth of a millimetre on the ground, enough for
    // rounding but not for a slant. Two equal points pass too.
    return std::fabs(a.lat - b.lat) < 1e-9 || std::fabs(a.lon - b.lon) < 1e-9;
}

} // namespace

class TestRoads : public QObject {
    Q_OBJECT

private slots:
    void routesRunAlongStreetsAtTheirSpeed_data()
    {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QList<double>>("speeds");
        QTest::newRow("round the block") << QPointF(0, 0) << QPointF(0.5, 0.5) << QList<double> { 40, 25 };
        QTest::newRow("by the avenue between")
            << QPointF(0.5, 0.5) << QPointF(2.5, 3.5) << QList<double> { 25, 40, 25 };
        QTest::newRow("across town on the highway") << QPointF(0, 0) << QPointF(6, 1) << QList<double> { 40, 65, 40 };
        QTest::newRow("from between corners") << QPointF(0.2, 0.1) << QPointF(0.5, 0) << QList<double> { 25, 40 };
        QTest::newRow("already there") << QPointF(1, 1) << QPointF(1, 1) << QList<double> {};
    }
    void routesRunAlongStreetsAtTheirSpeed()
    {
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(QList<double>, speeds);
        const Coord start = at(from.x(), from.y()), end = at(to.x(), to.y());
        const std::vector<Roads::Leg> legs = Roads::route(home, start, end);
        QList<double> got;
        for (const Roads::Leg& leg : legs)
            got << leg.mph;
        // Comparing whole lists checks the number of legs and their order too, so a start that is
        // already the destination must give no legs.
        QCOMPARE(got, speeds);
        if (legs.empty())
            return;
        QVERIFY(std::fabs(legs.back().to.lat - end.lat) < 1e-9 && std::fabs(legs.back().to.lon - end.lon) < 1e-9);
        // Past the first corner every leg runs straight east-west or north-south.
        for (std::size_t i = 1; i < legs.size(); ++i)
            QVERIFY2(alongOneAxis(legs[i - 1].to, legs[i].to), qPrintable(QString::number(i)));
    }

    void theCarsDrivesFollowTheRoads()
    {
        const Date start = Date::fromUnixSeconds(1'800'000'000);
        SimulatedCar car(7, 0, start);
        std::vector<DriveLog> drives;
        for (int hour = 1; hour <= 72; ++hour) {
            // Drives are collected after each simulated hour over three days, so the paths checked
            // below are ones the car chose itself.
            car.advanceTo(start + hour * 3600.0);
            for (DriveLog& d : car.takeDrives())
                drives.push_back(std::move(d));
        }
        QVERIFY(drives.size() >= 2);
        bool turned = false;
        for (const DriveLog& d : drives) {
            QVERIFY(d.path.size() >= 2);
            for (std::size_t i = 1; i < d.path.size(); ++i)
                QVERIFY2(alongOneAxis(d.path[i - 1], d.path[i]), qPrintable(QString::number(i)));
            // Each step keeps to one axis, so a drive whose ends differ in both latitude and
            // longitude must have turned somewhere. The 1e-6 limit is far above the tolerance per
            // step, so rounding does not count as a turn.
            turned = turned
                || (std::fabs(d.path.front().lat - d.path.back().lat) > 1e-6
                    && std::fabs(d.path.front().lon - d.path.back().lon) > 1e-6);
        }
        QVERIFY(turned);
    }
};

QTEST_GUILESS_MAIN(TestRoads)
#include "tst_roads.moc"
