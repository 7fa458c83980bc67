#include "History/SoftwareHistory.h"
#include "History/Trends.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace {

using Rows = std::vector<LogRow>;

// An instant given as local wall-clock time in a zone.
Date local(const char* text, const QTimeZone& zone)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    t.setTimeZone(zone);
    return Date::fromUnixMillis(double(t.toMSecsSinceEpoch()));
}

LogRow tyres(Date at, double fl)
{
    LogRow r { at };
    r.tires = Tires { fl, 2.9, 2.9, 2.9 };
    return r;
}

LogRow range(Date at, double soc, double miles)
{
    LogRow r { at };
    r.soc = soc;
    r.rangeMi = miles;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Tires)

class TestTrends : public QObject {
    Q_OBJECT

private slots:
    void dailyTyresInTheOwnersTimeZone()
    {
        // 23:30 in New York is already the next day in UTC: days follow the zone passed in.
        const QTimeZone ny("America/New_York");
        const Date now = local("2024-03-12T10:00:00", ny);
        const Rows rows { tyres(local("2024-03-11T09:00:00", ny), 2.1), tyres(local("2024-03-11T18:00:00", ny), 2.2),
            tyres(local("2024-03-11T12:00:00", ny), 2.3), tyres(local("2024-03-11T23:30:00", ny), 2.4),
            tyres(local("2024-03-12T00:30:00", ny), 2.5), LogRow(local("2024-03-12T01:00:00", ny)) };
        const auto points = Trends::tires(rows, 2, now, ny);
        QCOMPARE(points.size(), std::size_t(2));
        QCOMPARE(points[0].day, local("2024-03-11T00:00:00", ny));
        QCOMPARE(points[0].tires.fl, 2.4);
        QCOMPARE(points[1].day, local("2024-03-12T00:00:00", ny));
        QCOMPARE(points[1].tires.fl, 2.5);

        const auto utc = Trends::tires(rows, 2, now, QTimeZone::utc());
        QCOMPARE(utc.size(), std::size_t(2));
        QCOMPARE(utc[0].tires.fl, 2.2); // 23:30 New York falls on the 12th in UTC
        QCOMPARE(utc[1].tires.fl, 2.5);
    }

    void window_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("in");
        // Now is 2024-03-20 15:00 in Berlin.
        QTest::newRow("start of the sixth day before") << QStringLiteral("2024-03-14T00:00:00") << 7 << true;
        QTest::newRow("a moment before it") << QStringLiteral("2024-03-13T23:59:59") << 7 << false;
        QTest::newRow("now") << QStringLiteral("2024-03-20T15:00:00") << 7 << true;
        QTest::newRow("after now") << QStringLiteral("2024-03-20T15:00:01") << 7 << false;
        QTest::newRow("one day: today") << QStringLiteral("2024-03-20T00:00:00") << 1 << true;
        QTest::newRow("one day: yesterday") << QStringLiteral("2024-03-19T23:59:59") << 1 << false;
        QTest::newRow("no days") << QStringLiteral("2024-03-20T12:00:00") << 0 << false;
    }
    void window()
    {
        QFETCH(QString, at);
        QFETCH(int, days);
        QFETCH(bool, in);
        const QTimeZone berlin("Europe/Berlin");
        const Date now = local("2024-03-20T15:00:00", berlin);
        const Rows rows { tyres(local(at.toLatin1().constData(), berlin), 2.5) };
        QCOMPARE(Trends::tires(rows, days, now, berlin).size(), std::size_t(in ? 1 : 0));
        QCOMPARE(
            Trends::rangeAt100(Rows { range(local(at.toLatin1().constData(), berlin), 50, 100) }, days, now, berlin)
                .size(),
            std::size_t(in ? 1 : 0));
    }

    void dayAcrossAClockChange()
    {
        // Berlin moved its clocks forward on 2024-03-31: that day has 23 hours.
        const QTimeZone berlin("Europe/Berlin");
        const Rows rows { range(local("2024-03-31T23:30:00", berlin), 50, 100),
            range(local("2024-04-01T00:10:00", berlin), 50, 110) };
        const auto points = Trends::rangeAt100(rows, 3, local("2024-04-01T12:00:00", berlin), berlin);
        QCOMPARE(points.size(), std::size_t(2));
        QCOMPARE(points[0].day, local("2024-03-31T00:00:00", berlin));
        QCOMPARE(points[1].day, local("2024-04-01T00:00:00", berlin));
        QCOMPARE(points[1].day - points[0].day, 23 * 3600.0);
    }

    void rangeAtFull()
    {
        const QTimeZone utc = QTimeZone::utc();
        const Date day = local("2024-01-01T00:00:00", utc);
        const Rows rows { range(day + 3600, 20, 50), range(day + 7200, 19.9, 10), range(day + 90000, 80, 200),
            LogRow(day + 90001) };
        const auto points = Trends::rangeAt100(rows, 30, day + 100000, utc);
        QCOMPARE(points.size(), std::size_t(2));
        QCOMPARE(points[0].estimateAt100Mi, 250.0); // the 19.9 % row is ignored
        QCOMPARE(points[1].estimateAt100Mi, 250.0);
        QVERIFY(Trends::rangeAt100({}, 30, day, utc).empty());
    }

    void tireAlert_data()
    {
        QTest::addColumn<Tires>("tires");
        QTest::addColumn<QString>("wheel");
        QTest::newRow("rear right low") << Tires { 2.9, 2.9, 2.9, 2.69 } << QStringLiteral("Rear right");
        QTest::newRow("all equal") << Tires { 2.9, 2.9, 2.9, 2.9 } << QString();
        QTest::newRow("two equally low") << Tires { 2.9, 2.6, 2.9, 2.6 } << QString();
        QTest::newRow("two low, first wins") << Tires { 3.3, 2.7, 3.3, 2.7 } << QStringLiteral("Front right");
        QTest::newRow("just under 3 psi") << Tires { 2.9, 2.9, 2.9, 2.9 - 2.99 / 14.5038 } << QString();
    }
    void tireAlert()
    {
        QFETCH(Tires, tires);
        QFETCH(QString, wheel);
        const auto alert = Trends::tireAlert(tires);
        QCOMPARE(alert ? alert->wheel : QString(), wheel);
        if (alert)
            QVERIFY(alert->psiBelowOthers >= 2.9999);
    }

    void exactlyThreePsiAlerts()
    {
        const auto alert = Trends::tireAlert(Tires { 0, 0, 0, -3.0 / 14.5038 });
        QVERIFY(alert);
        QCOMPARE(alert->wheel, QStringLiteral("Rear right"));
        QVERIFY(std::fabs(alert->psiBelowOthers - 3.0) < 1e-9);
        const auto rr = Trends::tireAlert(Tires { 2.9, 2.9, 2.9, 2.69 });
        QVERIFY(std::fabs(rr->psiBelowOthers - (2.9 - 2.69) * 14.5038) < 1e-9);
    }

    void softwareVersions()
    {
        auto seen = [](double at, const char* version) {
            LogRow r { Date { at } };
            if (version)
                r.version = QString::fromLatin1(version);
            return r;
        };
        const Rows rows { seen(40, "A"), seen(10, "A"), seen(20, nullptr), seen(30, "B"), seen(50, "A"),
            seen(25, "B") };
        const auto installed = SoftwareHistory::installed(rows);
        const std::vector<SoftwareHistory::Installed> expected { { QStringLiteral("A"), Date { 10 } },
            { QStringLiteral("B"), Date { 25 } } };
        QCOMPARE(installed, expected);
        QVERIFY(SoftwareHistory::installed({}).empty());
    }
};

QTEST_GUILESS_MAIN(TestTrends)
#include "tst_trends.moc"
