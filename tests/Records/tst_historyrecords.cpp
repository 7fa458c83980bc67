// moc trips over <compare> when a header pulling it in comes before any Qt header.
#include <QTest>

#include "RecordChecks.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/HistoryRecords.h"
#include "Records/Plan.h"

using namespace RecordChecks;
using namespace Qt::StringLiterals;

// Checks how the server records are read from JSON and written back, mostly through tables. Qt
// Test runs a slot once per row of the table built by the slot of the same name ending in _data.
// Three of the tables carry JSON, or the name of a fixture holding it, and two of them run it
// through roundTrip, where an empty string means success. The third uses errorOf and compares the
// exact message. The last two slots cover the route, which a drive carries as JSON text inside a
// string and turns into points through coordinates().
class TestHistoryRecords : public QObject {
    Q_OBJECT

private slots:
    void roundTrips_data()
    {
        QTest::addColumn<QString>("fixture");
        // Check is a plain function pointer, so instances of roundTrip for unrelated record types
        // fit in one column and the test body needs no knowledge of the type. The column type must
        // match exactly, hence the Check(...) around each address.
        QTest::addColumn<Check>("check");
        QTest::newRow("DeparturePlan") << u"server/departure-plan-full.json"_s << Check(&roundTrip<DeparturePlan>);
        QTest::newRow("Plan") << u"server/plan.json"_s << Check(&roundTrip<Plan>);
        QTest::newRow("PlanInputs") << u"server/plan-inputs.json"_s << Check(&roundTrip<PlanInputs>);
        QTest::newRow("Drive") << u"server/drive-full.json"_s << Check(&roundTrip<Drive>);
        QTest::newRow("Charge") << u"server/charge-full.json"_s << Check(&roundTrip<Charge>);
        QTest::newRow("Unobserved") << u"server/unobserved.json"_s << Check(&roundTrip<Unobserved>);
        QTest::newRow("NimboEvent") << u"server/nimbo-event.json"_s << Check(&roundTrip<NimboEvent>);
        QTest::newRow("AskResult") << u"server/ask-result-full.json"_s << Check(&roundTrip<AskResult>);
        QTest::newRow("MonthStatement") << u"server/month-statement-full.json"_s << Check(&roundTrip<MonthStatement>);
        QTest::newRow("Connection") << u"server/connection.json"_s << Check(&roundTrip<Connection>);
        QTest::newRow("PreflightResult") << u"server/preflight.json"_s << Check(&roundTrip<PreflightResult>);
    }
    void roundTrips()
    {
        QFETCH(QString, fixture);
        QFETCH(Check, check);
        const QString problem = check(TestSupport::fixture(fixture));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // A key left out of the input must stay out of the output: roundTrip compares the written tree
    // with the input, so an encoder that filled in a default would fail here even though both
    // decoded records are equal.
    void optionalKeysMayBeLeftOut_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Check>("check");
        QTest::newRow("Charge without grid, home, usd")
            << QByteArray(R"({"id":"c","start_at":1,"end_at":2,"battery_kwh":3,"fast":1,"interrupted":0})")
            << Check(&roundTrip<Charge>);
        QTest::newRow("Drive without path")
            << QByteArray(R"({"id":"d","start_at":1,"end_at":2,"miles":3,"max_speed_mph":40})")
            << Check(&roundTrip<Drive>);
        QTest::newRow("MonthStatement without counts") << QByteArray(
            R"({"month":"m","miles":0,"kwh":0,"usd":0,"usdPerMile":0,"gasUsd":0,"savedUsd":0,"offPeakShare":0})")
                                                       << Check(&roundTrip<MonthStatement>);
        QTest::newRow("AskResult without refused")
            << QByteArray(R"({"answer":"a","citations":[],"cards":[]})") << Check(&roundTrip<AskResult>);
        // An empty list is not an absent one. commandIds is required, so it appears here as [] and
        // must be written back that way.
        QTest::newRow("Plan with no commands") << QByteArray(
            R"({"id":"p","createdAt":1,"commandIds":[],"state":"s","plan":{"leaveAt":1,"preconditionAt":1,"targetSoc":1,"needsCharge":true,"summary":""}})")
                                               << Check(&roundTrip<Plan>);
    }
    void optionalKeysMayBeLeftOut()
    {
        QFETCH(QByteArray, json);
        QFETCH(Check, check);
        const QString problem = check(json);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void decodingErrorsNameTheKey_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Check>("check");
        QTest::addColumn<QString>("message");
        // Left open on purpose: it ends in a comma and lacks "fast" and the closing brace, which
        // each row using it supplies. Everything before that is valid, so the added part alone
        // decides the outcome.
        const QByteArray charge = R"({"id":"c","start_at":1,"end_at":2,"battery_kwh":3,"interrupted":0,)";
        QTest::newRow("bool where integer") << QByteArray(charge + R"("fast":true})") << Check(&errorOf<Charge>)
                                            << u"key \"fast\": expected a whole number"_s;
        QTest::newRow("fraction where integer") << QByteArray(charge + R"("fast":0.5})") << Check(&errorOf<Charge>)
                                                << u"key \"fast\": expected a whole number"_s;
        // 1e19 has no fraction, but it exceeds the largest signed 64-bit integer, about 9.22e18,
        // so it must be refused rather than wrapped or clamped.
        QTest::newRow("integer beyond 64 bits") << QByteArray(charge + R"("fast":1e19})") << Check(&errorOf<Charge>)
                                                << u"key \"fast\": expected a whole number"_s;
        // The value counts, not its spelling: 1.0 passes where 0.5 fails.
        QTest::newRow("whole float is an integer")
            << QByteArray(charge + R"("fast":1.0})") << Check(&errorOf<Charge>) << u"decoded"_s;
        // Optional covers absence only. A key that is present with a bad value still fails the
        // whole record.
        QTest::newRow("optional integer fraction")
            << QByteArray(charge + R"("fast":1,"at_home":0.5})") << Check(&errorOf<Charge>)
            << u"key \"at_home\": expected a whole number"_s;
        // commandIds is missing here too, yet the expected message names plan.leaveAt. One error
        // is reported per decode, and this row fixes that the nested plan is reached before
        // commandIds.
        QTest::newRow("nested plan key") << QByteArray(R"({"id":"p","createdAt":1,"state":"s","plan":{}})")
                                         << Check(&errorOf<Plan>) << u"key \"plan.leaveAt\": missing"_s;
        QTest::newRow("plan commandIds missing") << QByteArray(
            R"({"id":"p","createdAt":1,"state":"s","plan":{"leaveAt":1,"preconditionAt":1,"targetSoc":1,"needsCharge":true,"summary":""}})")
                                                 << Check(&errorOf<Plan>) << u"key \"commandIds\": missing"_s;
        QTest::newRow("ask without cards") << QByteArray(R"({"answer":"a","citations":[]})")
                                           << Check(&errorOf<AskResult>) << u"key \"cards\": missing"_s;
        // List positions count from zero: "x" at 0 is accepted and the number 2 at 1 is blamed.
        QTest::newRow("citation of wrong type")
            << QByteArray(R"({"answer":"a","citations":["x",2],"cards":[]})") << Check(&errorOf<AskResult>)
            << u"key \"citations[1]\": expected a string"_s;
        // A null is reported as a wrong type, not as a missing key.
        QTest::newRow("blocker null detail")
            << QByteArray(
                   R"({"ok":true,"blockers":[{"code":"c","detail":null}],"projectedMonthUsd":1,"headroomUsd":1})")
            << Check(&errorOf<PreflightResult>) << u"key \"blockers[0].detail\": expected a string"_s;
        // The route must arrive as a string, so even a real JSON array is refused.
        QTest::newRow("drive path not text")
            << QByteArray(R"({"id":"d","start_at":1,"end_at":2,"miles":3,"max_speed_mph":4,"path":[]})")
            << Check(&errorOf<Drive>) << u"key \"path\": expected a string"_s;
        QTest::newRow("event title") << QByteArray(
            R"({"event":{"startsAt":1,"travelMinutes":2},"outsideTempC":1,"soc":1,"packKwh":1,"homeChargeKw":1,"roundTripMiles":1,"whPerMile":1})")
                                     << Check(&errorOf<PlanInputs>) << u"key \"event.title\": missing"_s;
        // The failure is in the outermost value, so the message has no key in front.
        QTest::newRow("not an object") << QByteArray("[]") << Check(&errorOf<Connection>) << u"expected an object"_s;
    }
    void decodingErrorsNameTheKey()
    {
        QFETCH(QByteArray, json);
        QFETCH(Check, check);
        QFETCH(QString, message);
        QCOMPARE(check(json), message);
    }

    void driveCoordinates_data()
    {
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<int>("points");
        QTest::newRow("no path") << std::optional<QString>() << 0;
        QTest::newRow("one point") << std::optional<QString>(uR"([{"lat": 1.5, "lon": 2}])"_s) << 1;
        QTest::newRow("not JSON") << std::optional<QString>(u"[{"_s) << 0;
        // A lone point outside an array does not count as a route of one.
        QTest::newRow("not an array") << std::optional<QString>(uR"({"lat":1,"lon":2})"_s) << 0;
        // One bad point voids the route: the first point is complete, but the result is 0 points,
        // not 1.
        QTest::newRow("point without lon") << std::optional<QString>(uR"([{"lat":1,"lon":2},{"lat":1}])"_s) << 0;
        QTest::newRow("empty") << std::optional<QString>(u"[]"_s) << 0;
    }
    void driveCoordinates()
    {
        QFETCH(std::optional<QString>, path);
        QFETCH(int, points);
        Drive d;
        d.path = path;
        // The cast gives both sides the same type, which QCOMPARE needs.
        QCOMPARE(int(d.coordinates().size()), points);
    }

    void driveKeepsItsRouteInOrder()
    {
        auto d = Json::decode<Drive>(TestSupport::fixture(u"server/drive-full.json"_s));
        // Leaves the test on a failed decode, so the record is not dereferenced below without a
        // value.
        QVERIFY2(d.ok(), qPrintable(d.error().message));
        QCOMPARE(d->coordinates(), (std::vector<Coord> { { 1.5, 2 }, { 1.6, 2.1 } }));
        // A route that cannot be read does not cost the drive.
        auto bad = Json::decode<Drive>(
            QByteArray(R"({"id":"d","start_at":1,"end_at":2,"miles":3,"max_speed_mph":4,"path":"nope"})"));
        // Decoding asks only that path be a string. "nope" is one, so the drive survives and just
        // its coordinates come out empty.
        QVERIFY(bad.ok());
        QVERIFY(bad->coordinates().empty());
    }
};

QTEST_GUILESS_MAIN(TestHistoryRecords)
#include "tst_historyrecords.moc"
