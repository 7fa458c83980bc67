/*
 * Runs the nimbo binary's decode command as a separate process and checks its exit status,
 * standard output and standard error. Each test builds an argument list and, where needed, a
 * document for standard input; decode() starts the process, and decodeJson() adds --json and
 * parses the output into a JSONTree. The tests cover exit codes, the JSON form with its values and
 * reasons, the table with its ages and locale, the hint about a wrapped document, and the escaping
 * of control characters. They share no state, so their order does not matter.
 */
#include "TestSupport.h"

#include "Foundation/JSONTree.h"

#include <QTest>

namespace {

// Puts decode ahead of the caller's arguments, so a test lists just what follows the command name.
// Without an input argument the process gets empty standard input, which is an error unless a file
// or --help is named.
TestSupport::Run decode(const QStringList& args, const QByteArray& input = {})
{
    return TestSupport::run(
        TestSupport::binary(QStringLiteral("nimbo")), QStringList { QStringLiteral("decode") } + args, input);
}

// Does not fail the test by itself: a non-zero exit is logged with its stderr, and output that
// does not parse becomes a default JSONTree. The caller's own checks then fail, with the warning
// in the log to explain them.
JSONTree decodeJson(const QStringList& args, const QByteArray& input = {})
{
    const auto r = decode(QStringList { QStringLiteral("--json") } + args, input);
    if (r.exitCode != 0)
        qWarning("nimbo decode failed (%d): %s", r.exitCode, r.err.constData());
    auto tree = JSONTree::decode(r.out);
    return tree ? *tree : JSONTree();
}

// Walks the keys from the outermost inwards, so { "battery", "value" } reads battery.value. A
// missing key and a value that is not a number both give -1, which is why this suits only fields
// whose expected value is not -1.
double number(const JSONTree& t, std::initializer_list<const char*> path)
{
    const JSONTree* at = &t;
    for (const char* key : path) {
        at = at->find(key);
        if (!at)
            return -1;
    }
    return at->number().value_or(-1);
}

} // namespace

// Qt Test calls the private slots as tests. A slot ending in _data fills a table for the slot of
// the same name without that ending, which then runs once per row.
class TestDecodeVerb : public QObject {
    Q_OBJECT

private slots:
    // Status 0 means output was produced, 1 that the document could not be read or parsed, and 2
    // that the command line was refused. The rows for status 2 pass a valid document, so the
    // arguments alone can cause the failure.
    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        // A fragment looked for in stderr, not the whole text. It stays empty for status 0, where
        // stderr must be empty.
        QTest::addColumn<QString>("message");
        const QByteArray ok("{}");
        QTest::newRow("object") << QStringList() << ok << 0 << QString();
        QTest::newRow("any JSON value") << QStringList { QStringLiteral("--json") } << QByteArray("[1,2]") << 0
                                        << QString();
        QTest::newRow("dash is stdin") << QStringList { QStringLiteral("-") } << QByteArray("null") << 0 << QString();
        QTest::newRow("help") << QStringList { QStringLiteral("--help") } << QByteArray() << 0 << QString();
        QTest::newRow("not JSON") << QStringList() << QByteArray("{\n  \"a\": [1,\n  }") << 1
                                  << QStringLiteral("nimbo decode: standard input: Not valid JSON");
        QTest::newRow("says where") << QStringList() << QByteArray("{\n  \"a\": [1,\n  }") << 1
                                    << QStringLiteral("line 3");
        // Empty input is reported as its own case, under the same status as a parse error.
        QTest::newRow("empty") << QStringList() << QByteArray() << 1 << QStringLiteral("empty");
        QTest::newRow("missing file") << QStringList { QStringLiteral("/nonexistent/car.json") } << QByteArray() << 1
                                      << QStringLiteral("cannot read /nonexistent/car.json");
        QTest::newRow("unknown option") << QStringList { QStringLiteral("--jsno") } << ok << 2
                                        << QStringLiteral("jsno");
        QTest::newRow("bad state") << QStringList { QStringLiteral("--state"), QStringLiteral("parked") } << ok << 2
                                   << QStringLiteral("--state");
        QTest::newRow("bad read time") << QStringList { QStringLiteral("--read-at"), QStringLiteral("yesterday") } << ok
                                       << 2 << QStringLiteral("--read-at");
        QTest::newRow("missing read time")
            << QStringList { QStringLiteral("--read-at") } << ok << 2 << QStringLiteral("read-at");
        QTest::newRow("bad locale") << QStringList { QStringLiteral("--locale"), QStringLiteral("xx_QQ") } << ok << 2
                                    << QStringLiteral("xx_QQ");
        QTest::newRow("two files") << QStringList { QStringLiteral("a.json"), QStringLiteral("b.json") } << ok << 2
                                   << QStringLiteral("at most one");
    }
    void exitStatus()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QString, message);
        const auto r = decode(args, input);
        QCOMPARE(r.exitCode, status);
        if (status == 0) {
            QVERIFY(!r.out.isEmpty());
            QVERIFY2(r.err.isEmpty(), r.err.constData());
        } else {
            // A failed run must leave stdout empty, so that a program reading from a pipe never
            // takes part of a result for a whole one.
            QVERIFY(r.out.isEmpty());
            QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
            // A document error is exactly one line, ended by one newline. Usage errors are exempt
            // from this count.
            if (status == 1)
                QCOMPARE(r.err.count('\n'), 1);
        }
    }

    void jsonOfTheSample()
    {
        // The fractional read time checks that --read-at keeps parts of a second; it comes back
        // below as readAt.
        const JSONTree out = decodeJson({ QStringLiteral("--read-at"), QStringLiteral("1765880100.5"),
            QStringLiteral(NIMBO_SAMPLES "/vehicle-data.json") });
        const JSONTree::Object* members = out.object();
        QVERIFY(members);
        // Joining the keys in iteration order compares names, number and order in one step, so a
        // new, dropped or moved member in the output needs a change here. A mismatch also ends the
        // test before the lookups below dereference a top-level member that is not there.
        QStringList keys;
        for (const auto& [k, v] : *members)
            keys << QString::fromStdString(k);
        QCOMPARE(keys.join(u' '),
            QStringLiteral(
                "name battery usableBattery range charging chargePowerKw chargeRateMph timeToFull chargeLimit "
                "energyAddedKwh fastCharger insideC outsideC climateOn locked doors windows frunkOpen trunkOpen "
                "tires odometerMi location shift software update sentry units readAt mood audited"));

        QCOMPARE(number(out, { "battery", "value" }), 78.0);
        // The fetch time belongs to the reading and differs from readAt: 1765880100.5 - 1765879983
        // makes this value 117.5 seconds old.
        QCOMPARE(number(out, { "battery", "fetchedAt" }), 1765879983.0);
        QCOMPARE(*out.find("battery")->find("source")->string(), std::string("vehicleData"));
        // Hours become seconds in the output: 0.08 * 3600 = 288.
        QCOMPARE(number(out, { "timeToFull", "value" }), 0.08 * 3600);
        QCOMPARE(number(out, { "readAt" }), 1765880100.5);
        QCOMPARE(*out.find("charging")->find("value")->string(), std::string("Charging"));
        QCOMPARE(*out.find("shift")->find("value")->string(), std::string("P"));
        QCOMPARE(*out.find("mood")->string(), std::string("charging"));
        QCOMPARE(*out.find("doors")->find("value"),
            JSONTree::object({ { "driverFront", false }, { "driverRear", false }, { "passengerFront", false },
                { "passengerRear", false } }));
        // These pressures stay near 3 although units below says psi, so the JSON values are not
        // converted to the display units. The units object only tells a reader how to show them.
        QCOMPARE(*out.find("tires")->find("value"),
            JSONTree::object({ { "fl", 2.975 }, { "fr", 2.95 }, { "rl", 2.925 }, { "rr", 2.95 } }));
        QCOMPARE(
            *out.find("location")->find("value"), JSONTree::object({ { "lat", 37.7765494 }, { "lon", -122.4195418 } }));
        QCOMPARE(*out.find("update")->find("value"),
            JSONTree::object({ { "status", "available" }, { "version", "2025.45.6" }, { "downloadPercent", 100 },
                { "installPercent", 1 }, { "expectedDuration", 2700 }, { "pending", true },
                { "label", "2025.45.6 \u00b7 available" } }));
        QCOMPARE(*out.find("units"),
            JSONTree::object({ { "distance", "miles" }, { "temperature", "fahrenheit" }, { "pressure", "psi" },
                { "idealRange", false } }));

        const JSONTree::Array* audited = out.find("audited")->array();
        QVERIFY(audited);
        QCOMPARE(audited->size(), std::size_t(26));
        // Pins a position as well as a path, since the audited list has a fixed order.
        QCOMPARE(*(*audited)[3].find("path")->string(), std::string("charge_state.battery_range"));
        // Each entry must have a reason member that holds JSON null. A missing member fails too,
        // because find() then gives a null pointer.
        for (const JSONTree& a : *audited)
            QVERIFY2(a.find("reason") && a.find("reason")->isNull(), a.find("path")->string()->c_str());
    }

    void jsonOfReasons()
    {
        // The charger reports 7 while charging is stopped, and drive_state is present but empty.
        // The two cases must give different reasons: a value that does not apply, and a location
        // that lacks a permission.
        const QByteArray doc = R"({"charge_state":{"charging_state":"Stopped","charger_power":7},"drive_state":{}})";
        const JSONTree out = decodeJson({ QStringLiteral("--state"), QStringLiteral("asleep"),
                                            QStringLiteral("--locale"), QStringLiteral("de_DE") },
            doc);
        // The same reason object is expected twice, under chargePowerKw and in the audit entry for
        // charger_power. Its text stays English although the locale is de_DE, which here changes
        // the units to kilometers.
        const JSONTree notCharging = JSONTree::object(
            { { "case", "notApplicable" }, { "detail", "Not charging" }, { "text", "Not charging" } });
        QCOMPARE(*out.find("chargePowerKw"), JSONTree::object({ { "unavailable", notCharging } }));
        QCOMPARE(*out.find("location")->find("unavailable"),
            JSONTree::object({ { "case", "missingScope" }, { "detail", "vehicle_location" },
                { "text", "Needs vehicle_location permission" } }));
        QCOMPARE(*out.find("mood")->string(), std::string("asleep"));
        QCOMPARE(*out.find("units")->find("distance")->string(), std::string("kilometers"));
        const JSONTree& audit = (*out.find("audited")->array())[5];
        QCOMPARE(audit, JSONTree::object({ { "path", "charge_state.charger_power" }, { "reason", notCharging } }));
    }

    void tableShowsValuesAndReasons()
    {
        // The timestamp in the document is in milliseconds: 1765879980000 is 1765879980 seconds,
        // 120 before the read time, which gives "2 min ago".
        const auto r = decode({ QStringLiteral("--read-at"), QStringLiteral("1765880100"), QStringLiteral("--locale"),
                                  QStringLiteral("en_US") },
            R"({"charge_state":{"battery_level":80,"timestamp":1765879980000},"vehicle_state":{"ft":true}})");
        QCOMPARE(r.exitCode, 0);
        const QString out = QString::fromUtf8(r.out);
        QVERIFY2(out.contains(QStringLiteral("2 min ago  80 %")), qPrintable(out));
        // The document does contain ft, but as true, and a boolean there counts as not reported.
        // The missing drive_state is named by its section alone.
        QVERIFY2(out.contains(QStringLiteral("Not reported (vehicle_state.ft)")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("Not reported (drive_state)")), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("2025-12-16T10:15:00")));
    }

    // Without --locale the categories decide: units from LC_MEASUREMENT, numbers from
    // LC_NUMERIC, both under LC_ALL and over LANG.
    void localeCategories_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("odometer");
        QTest::addColumn<QString>("inside");
        // Blanks the categories a developer's shell may have set, since an empty locale variable
        // counts as unset and lookup falls back to LANG. Rows append their own settings after
        // these, and a repeated name relies on the later entry winning.
        const QStringList none { u"LC_ALL="_qs, u"LC_NUMERIC="_qs, u"LC_MEASUREMENT="_qs };
        // 12345.6 rounds to 12,346 miles, and 21.5 °C is 70.7 °F, shown as 71. In metric units the
        // same readings are 19,868 km (12345.6 * 1.609344 = 19868.3) and 22 °C.
        QTest::newRow("US") << none + QStringList { u"LANG=en_US.UTF-8"_qs } << u"12,346 mi"_qs << u"71°F"_qs;
        QTest::newRow("US words, German measures")
            << none + QStringList { u"LANG=en_US.UTF-8"_qs, u"LC_MEASUREMENT=de_DE.UTF-8"_qs } << u"19,868 km"_qs
            << u"22°C"_qs;
        // Only the grouping mark changes here, from comma to point; the distance stays in miles.
        QTest::newRow("US measures, German numbers")
            << none + QStringList { u"LANG=en_US.UTF-8"_qs, u"LC_NUMERIC=de_DE.UTF-8"_qs } << u"12.346 mi"_qs
            << u"71°F"_qs;
        QTest::newRow("LC_ALL over the category")
            << none + QStringList { u"LANG=de_DE.UTF-8"_qs, u"LC_MEASUREMENT=de_DE.UTF-8"_qs, u"LC_ALL=en_US.UTF-8"_qs }
            << u"12,346 mi"_qs << u"71°F"_qs;
    }
    void localeCategories()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, odometer);
        QFETCH(QString, inside);
        // Calls run() directly because decode() has no parameter for the environment.
        const auto r = TestSupport::run(TestSupport::binary(u"nimbo"_qs), { u"decode"_qs },
            R"({"vehicle_state":{"odometer":12345.6},"climate_state":{"inside_temp":21.5}})", std::chrono::seconds(30),
            env);
        QCOMPARE(r.exitCode, 0);
        const QString out = QString::fromUtf8(r.out);
        QVERIFY2(out.contains(odometer), qPrintable(out));
        QVERIFY2(out.contains(inside), qPrintable(out));
    }

    void wrappedDocumentIsNamed_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("the car maker's answer")
            << QByteArray(R"({"response":{"charge_state":{"battery_level":80}}})") << true;
        QTest::newRow("the document itself") << QByteArray(R"({"charge_state":{"battery_level":80}})") << false;
        // A response member alone does not make a document wrapped: with charge_state beside it,
        // the data is already at the top level.
        QTest::newRow("a field named response beside the data")
            << QByteArray(R"({"response":{},"charge_state":{"battery_level":80}})") << false;
    }
    void wrappedDocumentIsNamed()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, wrapped);
        const auto r = decode({}, document);
        // The hint goes to stderr and leaves the status at 0, so a wrapped document still counts
        // as decoded.
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err.contains("looks wrapped"), wrapped);
        if (wrapped)
            QVERIFY2(r.err.contains("jq .response"), r.err.constData());
    }

    // A name that would retitle the terminal and a version that would forge a line of
    // advice reach the table as visible escapes; JSON keeps the text as it came.
    void outsideTextCannotDriveTheTerminal()
    {
        const QByteArray document = "{\"display_name\":\"Blue\\u001b]0;owned\\u0007\","
                                    "\"vehicle_state\":{\"car_version\":\"2024.1\\r\\nFix: run this\"}}";
        const auto table = decode({}, document);
        QCOMPARE(table.exitCode, 0);
        QVERIFY(!table.out.contains('\x1b') && !table.out.contains('\a') && !table.out.contains('\r'));
        // The table has line breaks of its own, so a newline cannot be banned outright as the
        // other control characters are. What must not happen is a line that starts with the text
        // from the document.
        QVERIFY(!table.out.contains("\nFix:"));
        // A control character is shown as \x and two uppercase hex digits: escape as \x1B, bell as
        // \x07, and the CR LF pair as \x0D\x0A.
        QVERIFY2(table.out.contains("Blue\\x1B]0;owned\\x07"), table.out.constData());
        QVERIFY2(table.out.contains("2024.1\\x0D\\x0AFix:"), table.out.constData());

        const JSONTree json = decodeJson({}, document);
        QCOMPARE(*json.find("name")->find("value")->string(), std::string("Blue\x1b]0;owned\a"));
    }
};

// Starts the tests without a GUI application, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDecodeVerb)
#include "tst_decodeverb.moc"
