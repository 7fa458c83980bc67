/*
 * Checks how FleetDecoder turns a vehicle document into CarStats, in which a statistic holds
 * either a value or the reason it has none. Most cases are rows of one table: decodeText() parses
 * and decodes the document, brief() encodes the result with CarStatsJSON and cuts out one field,
 * and the short text is compared. The remaining tests read CarStats directly for times, sources,
 * units, mood and the audit list. Read time and locale are shared constants, so results depend on
 * neither the clock nor the machine's settings.
 */
#include "Stats/CarStatsJSON.h"
#include "Stats/FleetDecoder.h"
#include "Foundation/JSONTree.h"

#include <QTest>

namespace {

// Later than the section timestamps used below, so a time that fell back to the read time can be
// told from a section's own.
const Date readAt = Date::fromUnixSeconds(1765880100);
const QLocale us(QLocale::English, QLocale::UnitedStates);

CarStats decodeText(const QByteArray& json)
{
    auto tree = JSONTree::decode(json);
    // A document that is not JSON is a mistake in the test, so the whole run is aborted; otherwise
    // a typo in a row could pass for a decoding result.
    if (!tree)
        qFatal("bad test document: %s", qPrintable(tree.error().message));
    return FleetDecoder::decode(*tree, readAt, StatSource::vehicleData, us);
}

// A statistic in a few characters: its value as compact JSON, or "case:detail".
QString brief(const CarStats& stats, const char* field)
{
    // Going through the encoder means a row checks the decoder and the JSON form together. The car
    // state has to be given to encode(), but the rows look at statistics and not at the mood.
    const JSONTree all = CarStatsJSON::encode(stats, CarState::online);
    const JSONTree* stat = all.find(field);
    // A mistyped field name in a row shows up as an ordinary mismatch.
    if (!stat)
        return QStringLiteral("no such field");
    // The value keeps its JSON spelling: a string comes with its quotes, as in "P", and 100.0
    // comes out as 100.
    if (const JSONTree* v = stat->find("value"))
        return QString::fromUtf8(v->encode().value());
    // A statistic without a value must have unavailable with both case and detail. Members such as
    // units or readAt have neither form, so they cannot be used as the field.
    const JSONTree& u = *stat->find("unavailable");
    return *u.find("case")->qstring() + u':' + *u.find("detail")->qstring();
}

} // namespace

class TestFleetDecoder : public QObject {
    Q_OBJECT

private slots:
    // Each row is one document and the statistic it is about.
    void statistics_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");

        // The expected text is read as UTF-8 because the update label contains a middle dot; field
        // names are plain ASCII.
        const auto row = [](const char* name, const char* doc, const char* field, const char* expected) {
            QTest::newRow(name) << QByteArray(doc) << QString::fromLatin1(field) << QString::fromUtf8(expected);
        };
        // The battery rows fix the difference between the two reasons. A number out of range or a
        // value of the wrong type is invalid, while null or a missing key is notReported. The
        // upper bound is included: 100.0 passes and 100.5 does not.
        row("battery whole", R"({"charge_state":{"battery_level":80}})", "battery", "80");
        row("battery top", R"({"charge_state":{"battery_level":100.0}})", "battery", "100");
        row("battery over", R"({"charge_state":{"battery_level":100.5}})", "battery",
            "invalid:charge_state.battery_level");
        row("battery text", R"({"charge_state":{"battery_level":"80"}})", "battery",
            "invalid:charge_state.battery_level");
        row("battery bool", R"({"charge_state":{"battery_level":true}})", "battery",
            "invalid:charge_state.battery_level");
        row("battery null", R"({"charge_state":{"battery_level":null}})", "battery",
            "notReported:charge_state.battery_level");
        row("battery missing", R"({"charge_state":{}})", "battery", "notReported:charge_state.battery_level");
        // A charge_state that is absent, null or an array reads like an empty one, and the reason
        // still names the full path of the key.
        row("no charge section", R"({})", "battery", "notReported:charge_state.battery_level");
        row("charge section null", R"({"charge_state":null})", "battery", "notReported:charge_state.battery_level");
        row("charge section array", R"({"charge_state":[1]})", "battery", "notReported:charge_state.battery_level");
        // gui_range_display picks which of the two keys feeds range. With "Ideal" and no ideal
        // figure the rated 230 is not used as a substitute; the reason names the ideal key.
        row("rated range", R"({"charge_state":{"battery_range":230,"ideal_battery_range":250}})", "range", "230");
        row("ideal range",
            R"({"gui_settings":{"gui_range_display":"Ideal"},"charge_state":{"battery_range":230,"ideal_battery_range":250}})",
            "range", "250");
        row("ideal range missing names its key",
            R"({"gui_settings":{"gui_range_display":"Ideal"},"charge_state":{"battery_range":230}})", "range",
            "notReported:charge_state.ideal_battery_range");
        row("charging", R"({"charge_state":{"charging_state":"Charging"}})", "charging", "\"Charging\"");
        // The state must match a known name exactly, case included. An unknown, blank or empty
        // text is invalid, whereas a number is notReported: here a wrong type counts as absent,
        // unlike for battery_level.
        row("charging unknown", R"({"charge_state":{"charging_state":"Pending"}})", "charging",
            "invalid:charge_state.charging_state");
        row("charging lower case", R"({"charge_state":{"charging_state":"charging"}})", "charging",
            "invalid:charge_state.charging_state");
        row("charging placeholder", R"({"charge_state":{"charging_state":"<invalid>"}})", "charging",
            "invalid:charge_state.charging_state");
        // The blanks are a space, a tab, a no-break space and an ideographic space, so the row
        // covers more than ASCII whitespace.
        row("charging blanks", "{\"charge_state\":{\"charging_state\":\" \\t\\u00a0\\u3000\"}}", "charging",
            "invalid:charge_state.charging_state");
        row("charging empty", R"({"charge_state":{"charging_state":""}})", "charging",
            "invalid:charge_state.charging_state");
        row("charging number", R"({"charge_state":{"charging_state":5}})", "charging",
            "notReported:charge_state.charging_state");
        // Stopped, Complete and Disconnected hide power, rate and time even when the document has
        // numbers for them. Starting, an unknown state and a missing state do not, so the raw
        // number is read.
        row("stopped hides power", R"({"charge_state":{"charging_state":"Stopped","charger_power":7}})",
            "chargePowerKw", "notApplicable:Not charging");
        row("stopped hides rate", R"({"charge_state":{"charging_state":"Complete","charge_rate":30}})", "chargeRateMph",
            "notApplicable:Not charging");
        row("stopped hides time", R"({"charge_state":{"charging_state":"Disconnected","time_to_full_charge":1}})",
            "timeToFull", "notApplicable:Not charging");
        row("starting reads power", R"({"charge_state":{"charging_state":"Starting","charger_power":7}})",
            "chargePowerKw", "7");
        row("unknown state reads power", R"({"charge_state":{"charging_state":"Pending","charger_power":7}})",
            "chargePowerKw", "7");
        // 401 is refused by the range check, which shows that the number was looked at although no
        // state was given.
        row("no state reads power", R"({"charge_state":{"charger_power":401}})", "chargePowerKw",
            "invalid:charge_state.charger_power");
        // Hours are turned into seconds: 1.5 x 3600 = 5400. The range check refuses 101 hours.
        row("hours to seconds", R"({"charge_state":{"charging_state":"Charging","time_to_full_charge":1.5}})",
            "timeToFull", "5400");
        row("hours out of range", R"({"charge_state":{"charging_state":"Charging","time_to_full_charge":101}})",
            "timeToFull", "invalid:charge_state.time_to_full_charge");
        row("fast charger", R"({"charge_state":{"fast_charger_present":false}})", "fastCharger", "false");
        // 1 is not accepted for a boolean and counts as not reported.
        row("fast charger as number", R"({"charge_state":{"fast_charger_present":1}})", "fastCharger",
            "notReported:charge_state.fast_charger_present");
        // The lower temperature bound is included, so -60 passes; 70.1 lies above the upper one.
        row("inside cold edge", R"({"climate_state":{"inside_temp":-60}})", "insideC", "-60");
        row("outside too hot", R"({"climate_state":{"outside_temp":70.1}})", "outsideC",
            "invalid:climate_state.outside_temp");
        row("doors", R"({"vehicle_state":{"df":0,"dr":0,"pf":1,"pr":0}})", "doors",
            R"({"driverFront":false,"driverRear":false,"passengerFront":true,"passengerRear":false})");
        // The four doors form one statistic: a single null makes the whole of it unavailable,
        // under a path that names all four keys.
        row("door null", R"({"vehicle_state":{"df":0,"dr":0,"pf":null,"pr":0}})", "doors",
            "notReported:vehicle_state.df/dr/pf/pr");
        row("window as bool", R"({"vehicle_state":{"fd_window":0,"rd_window":true,"fp_window":0,"rp_window":0}})",
            "windows", "notReported:vehicle_state.fd/fp/rd/rp_window");
        // The document lists fd, rd, fp, rp, and the 2 under rd has to come out as driverRear. A
        // window counts as open for 2 as well as for 1, but true is not taken as a number.
        row("windows order", R"({"vehicle_state":{"fd_window":0,"rd_window":2,"fp_window":0,"rp_window":0}})",
            "windows", R"({"driverFront":false,"driverRear":true,"passengerFront":false,"passengerRear":false})");
        // ft is a number in which 0 is closed and 32 is open.
        row("frunk closed", R"({"vehicle_state":{"ft":0}})", "frunkOpen", "false");
        row("frunk open", R"({"vehicle_state":{"ft":32}})", "frunkOpen", "true");
        row("frunk bool", R"({"vehicle_state":{"ft":true}})", "frunkOpen", "notReported:vehicle_state.ft");
        row("tires",
            R"({"vehicle_state":{"tpms_pressure_fl":2.9,"tpms_pressure_fr":2.9,"tpms_pressure_rl":2.8,"tpms_pressure_rr":2.9}})",
            "tires", R"({"fl":2.9,"fr":2.9,"rl":2.8,"rr":2.9})");
        // 0.5 is the lower bound and is itself refused, unlike the temperature edge. One bad tire
        // makes all four invalid; one missing tire makes them notReported.
        row("tire at bound",
            R"({"vehicle_state":{"tpms_pressure_fl":2.9,"tpms_pressure_fr":2.9,"tpms_pressure_rl":0.5,"tpms_pressure_rr":2.9}})",
            "tires", "invalid:vehicle_state.tpms_pressure_*");
        row("tire missing",
            R"({"vehicle_state":{"tpms_pressure_fl":2.9,"tpms_pressure_fr":2.9,"tpms_pressure_rl":2.8}})", "tires",
            "notReported:vehicle_state.tpms_pressure_*");
        row("odometer", R"({"vehicle_state":{"odometer":12345.6}})", "odometerMi", "12345.6");
        row("location", R"({"drive_state":{"latitude":37.4,"longitude":-122.1}})", "location",
            R"({"lat":37.4,"lon":-122.1})");
        // What counts is whether drive_state is there at all. Present without coordinates, even as
        // null, means the permission is missing; with no such key the section was not reported.
        row("location without scope", R"({"drive_state":{"speed":null}})", "location", "missingScope:vehicle_location");
        row("location section null", R"({"drive_state":null})", "location", "missingScope:vehicle_location");
        row("location no section", R"({})", "location", "notReported:drive_state");
        row("shift drive", R"({"drive_state":{"shift_state":"D"}})", "shift", "\"D\"");
        // Inside a present drive_state, null and an unknown letter both read as P. Without the
        // section there is nothing to conclude from, so a reason is given.
        row("shift null parks", R"({"drive_state":{"shift_state":null}})", "shift", "\"P\"");
        row("shift unknown parks", R"({"drive_state":{"shift_state":"X"}})", "shift", "\"P\"");
        row("shift no section", R"({})", "shift", "notReported:drive_state");
        // The version is cut at the first space after leading ones are skipped, so "  24.8.1  x"
        // gives 24.8.1. If only blanks are there, no word is left and the value is invalid.
        row("version first word", R"({"vehicle_state":{"car_version":"24.8.1 1a2b3c4d"}})", "software", "\"24.8.1\"");
        row("version leading spaces", R"({"vehicle_state":{"car_version":"  24.8.1  x"}})", "software", "\"24.8.1\"");
        row("version blank", R"({"vehicle_state":{"car_version":"   "}})", "software",
            "invalid:vehicle_state.car_version");
        row("update idle", R"({"vehicle_state":{"software_update":{"status":"","version":""}}})", "update",
            R"({"status":"","version":"","pending":false,"label":"Up to date"})");
        // The version keeps its blanks as a value, but the label is built from the trimmed text.
        // install_perc is not a number, so installPercent is left out while the rest of the update
        // stays.
        row("update offered",
            R"({"vehicle_state":{"software_update":{"status":"downloading","version":" 24.8.1 ","download_perc":40,"install_perc":"x","expected_duration_sec":2700}}})",
            "update",
            R"({"status":"downloading","version":" 24.8.1 ","downloadPercent":40,"expectedDuration":2700,"pending":true,"label":"24.8.1 · downloading"})");
        // A software_update of the wrong type reads as an idle update; only a missing key gives a
        // reason.
        row("update not an object", R"({"vehicle_state":{"software_update":7}})", "update",
            R"({"status":"","version":"","pending":false,"label":"Up to date"})");
        row("update missing", R"({"vehicle_state":{}})", "update", "notReported:vehicle_state.software_update");
        // An explicit false for availability overrides sentry_mode. The 0 two rows further on is
        // no boolean, so it hides nothing and sentry_mode is read.
        row("sentry unavailable wins", R"({"vehicle_state":{"sentry_mode_available":false,"sentry_mode":true}})",
            "sentry", "notApplicable:This car has no Sentry Mode");
        row("sentry", R"({"vehicle_state":{"sentry_mode":true}})", "sentry", "true");
        row("sentry availability odd", R"({"vehicle_state":{"sentry_mode_available":0,"sentry_mode":false}})", "sentry",
            "false");
        // vehicle_name comes before display_name. An empty name falls through to the next one, but
        // a single blank counts as a name. When neither is usable the reason names vehicle_name.
        row("name from vehicle", R"({"display_name":"Blue","vehicle_state":{"vehicle_name":"Red"}})", "name",
            "\"Red\"");
        row("name falls back", R"({"display_name":"Blue","vehicle_state":{"vehicle_name":""}})", "name", "\"Blue\"");
        row("name blank kept", R"({"vehicle_state":{"vehicle_name":" "}})", "name", "\" \"");
        row("no name", R"({"display_name":5})", "name", "notReported:vehicle_state.vehicle_name");
    }
    void statistics()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QCOMPARE(brief(decodeText(document), field.toLatin1().constData()), expected);
    }

    void valuesCarryTheirSectionTime()
    {
        // charge_state has a time in milliseconds, 1765880000.123 s, that must keep its fraction.
        // The climate time is a text, so insideC falls back to the read time.
        const CarStats s = decodeText(R"({"display_name":"Blue",
            "charge_state":{"battery_level":80,"timestamp":1765880000123},
            "climate_state":{"inside_temp":20,"timestamp":"soon"},
            "vehicle_state":{"locked":true,"timestamp":1765880050000}})");
        QCOMPARE(s.battery.fetchedAt(), std::optional<Date>(Date::fromUnixMillis(1765880000123)));
        QCOMPARE(s.battery.source(), std::optional<StatSource>(StatSource::vehicleData));
        QCOMPARE(s.insideC.fetchedAt(), std::optional<Date>(readAt));
        QCOMPARE(s.locked.fetchedAt(), std::optional<Date>(Date::fromUnixMillis(1765880050000)));
        // The display name is the document's, not a section's.
        QCOMPARE(s.name.fetchedAt(), std::optional<Date>(readAt));
        QCOMPARE(s.readAt, readAt);

        auto tree = JSONTree::decode(QByteArray(R"({"charge_state":{"battery_level":80}})"));
        // The source is what the caller passes in; the document does not decide it.
        const CarStats t = FleetDecoder::decode(*tree, readAt, StatSource::telemetry, us);
        QCOMPARE(t.battery.source(), std::optional<StatSource>(StatSource::telemetry));
    }

    // Whatever the shape, every statistic comes out as a reason and the units as the locale's.
    void anyShapeDecodes_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("string") << QByteArray("\"charge_state\"");
        QTest::newRow("array") << QByteArray(R"([{"charge_state":{"battery_level":80}}])");
        QTest::newRow("empty object") << QByteArray("{}");
    }
    void anyShapeDecodes()
    {
        QFETCH(QByteArray, document);
        const CarStats s = decodeText(document);
        int unavailable = 0;
        for (const CarStats::Audit& a : s.audited()) {
            // Top-level values that are not objects, and an empty object, must give notReported
            // throughout, never invalid. In the array row the battery level sits one level too
            // deep to be found.
            QVERIFY2(a.reason && a.reason->kind == Unavailable::Case::notReported, qPrintable(a.path));
            ++unavailable;
        }
        // Counting matters because an empty audit list would pass the loop above without a single
        // check.
        QCOMPARE(unavailable, 26);
        QCOMPARE(brief(s, "doors"), QStringLiteral("notReported:vehicle_state.df/dr/pf/pr"));
        QCOMPARE(brief(s, "location"), QStringLiteral("notReported:drive_state"));
        QCOMPARE(s.units, Units::defaults(us));
        QCOMPARE(s.readAt, readAt);
        // With nothing known about an online car, the mood comes out as parked.
        QCOMPARE(s.mood(CarState::online), Mood::parked);
    }

    void unitsFollowTheCarOverTheLocale()
    {
        auto tree = JSONTree::decode(
            QByteArray(R"({"gui_settings":{"gui_distance_units":"km/hr","gui_temperature_units":"C"}})"));
        const CarStats s = FleetDecoder::decode(*tree, readAt, StatSource::vehicleData, us);
        // The document sets distance and temperature but not pressure, which stays at the locale's
        // psi.
        QCOMPARE(
            s.units, (Units { Units::Distance::kilometers, Units::Temperature::celsius, Units::Pressure::psi, false }));
        // A default JSONTree holds no settings, so the German locale alone decides.
        const CarStats german = FleetDecoder::decode(
            JSONTree(), readAt, StatSource::vehicleData, QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(german.units.distance, Units::Distance::kilometers);
    }

    void sampleDocumentIsFullyRead()
    {
        QFile f(QStringLiteral(NIMBO_SAMPLES "/vehicle-data.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const CarStats s = decodeText(f.readAll());
        QStringList missing;
        // notApplicable is let through because it describes the car's situation, not an unread
        // key. Paths are gathered first so that one failure lists all of them.
        for (const CarStats::Audit& a : s.audited())
            if (a.reason && a.reason->kind != Unavailable::Case::notApplicable)
                missing << a.path;
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", ")));
    }
};

// No display is needed, as this runs under a QCoreApplication; the Q_OBJECT class in a source file
// needs the moc include below.
QTEST_GUILESS_MAIN(TestFleetDecoder)
#include "tst_fleetdecoder.moc"
