/*
 * Turns a vehicle-data document into a CarStats. decode wraps four parts of the document in
 * Sections, and the Section readers and decode functions each take one statistic from them,
 * returning a stamped value or a reason. Two steps depend on order: the units are read first
 * because they choose the range field, and the charging state is read before power, rate and time
 * to full because it decides whether those are read at all. Sections point into the document, so
 * it must outlive them.
 */
#include "FleetDecoder.h"

#include "Blanks.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Utf8.h"

#include <algorithm>
#include <variant>

namespace {

const QString notCharging = QStringLiteral("Not charging");

QString qstring(std::string_view utf8)
{
    return utf8Text(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Joins the two names with a dot, as in charge_state.battery_level, the form that reasons carry in
// their detail.
QString path(std::string_view section, std::string_view key)
{
    return QLatin1String(section.data(), static_cast<qsizetype>(section.size())) + u'.'
        + QLatin1String(key.data(), static_cast<qsizetype>(key.size()));
}

// One section of the document ("charge_state", ...), with the time the car produced it.
struct Section {
    const JSONTree* tree = nullptr; // nullptr when the document has no such member
    std::string_view name;
    Date at;
    StatSource source = StatSource::vehicleData;

    Section(const JSONTree& document, std::string_view sectionName, Date readAt, StatSource src)
        : tree(document.find(sectionName))
        , name(sectionName)
        , at(readAt)
        , source(src)
    {
        // A numeric timestamp, in milliseconds, replaces readAt, so statistics from different
        // sections of one document can carry different times. Without one, readAt stays.
        if (const JSONTree* stamp = tree ? tree->find("timestamp") : nullptr)
            if (auto millis = stamp->number())
                at = Date::fromUnixMillis(*millis);
    }

    // A missing section looks like a missing key to the readers; a caller that must tell them
    // apart tests tree itself.
    const JSONTree* member(std::string_view key) const { return tree ? tree->find(key) : nullptr; }
    template<class T> Stat<T> value(T v) const { return Stat<T>(std::move(v), at, source); }

    // The usable text under key (as received, untrimmed), or the reason there is none.
    std::variant<std::string_view, Unavailable> text(std::string_view key) const
    {
        const JSONTree* v = member(key);
        const std::string* s = v ? v->string() : nullptr;
        // A missing key and a value that is not a string are treated alike, as not reported.
        if (!s)
            return Unavailable::notReported(path(name, key));
        // A text that is there but tells nothing is invalid rather than missing: the marker, an
        // empty text or one of blanks only.
        if (*s == "<invalid>" || Blanks::onlyBlanks(*s))
            return Unavailable::invalid(path(name, key));
        // The view refers to the string inside the document and does not own it, so callers
        // convert it before returning.
        return std::string_view(*s);
    }

    Stat<QString> string(std::string_view key) const
    {
        auto t = text(key);
        if (auto* reason = std::get_if<Unavailable>(&t))
            return std::move(*reason);
        return value(qstring(std::get<std::string_view>(t)));
    }

    // Both bounds are inclusive. With 0 to 100, a level of 100 passes and 101 is invalid; null or
    // a missing key is not reported, while a value of another type is invalid.
    Stat<double> number(std::string_view key, double lo, double hi) const
    {
        const JSONTree* v = member(key);
        if (!v || v->isNull())
            return Unavailable::notReported(path(name, key));
        const std::optional<double> n = v->number();
        if (!n || *n < lo || *n > hi)
            return Unavailable::invalid(path(name, key));
        return value(*n);
    }

    // A value of another type counts as not reported here, where number would call it invalid.
    Stat<bool> boolean(std::string_view key) const
    {
        const JSONTree* v = member(key);
        const std::optional<bool> b = v ? v->boolean() : std::nullopt;
        if (!b)
            return Unavailable::notReported(path(name, key));
        return value(*b);
    }

    // A boolean the car sends as a number: anything but zero is true.
    Stat<bool> flag(std::string_view key) const
    {
        const JSONTree* v = member(key);
        const std::optional<double> n = v ? v->number() : std::nullopt;
        if (!n)
            return Unavailable::notReported(path(name, key));
        return value(*n != 0);
    }

    // Leaves out the range check and the reason, for callers that join several keys into one
    // statistic and give one reason for the group.
    std::optional<double> finite(std::string_view key) const
    {
        const JSONTree* v = member(key);
        return v ? v->number() : std::nullopt;
    }

    // Positions in keys fill the fields of Openings, so the order must be driver front, driver
    // rear, passenger front, passenger rear. Values 0, 1, 0, 0 mean that only the driver rear is
    // open.
    Stat<Openings> openings(const std::array<std::string_view, 4>& keys, const char* fixedPath) const
    {
        std::array<bool, 4> open {};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::optional<double> n = finite(keys[i]);
            // One missing figure makes the whole group unavailable; otherwise an unknown door
            // would show as closed.
            if (!n)
                return Unavailable::notReported(QLatin1String(fixedPath));
            open[i] = *n != 0;
        }
        return value(Openings { open[0], open[1], open[2], open[3] });
    }
};

// The first non-empty text wins. The name inside the section takes that section's time, while
// display_name sits at the top of the document and takes readAt. If both fail, the reason names
// the section's field.
Stat<QString> decodeName(const JSONTree& document, const Section& vehicle, Date readAt, StatSource source)
{
    if (const JSONTree* n = vehicle.member("vehicle_name"))
        if (const std::string* s = n->string(); s && !s->empty())
            return vehicle.value(qstring(*s));
    if (const JSONTree* n = document.find("display_name"))
        if (const std::string* s = n->string(); s && !s->empty())
            return Stat<QString>(qstring(*s), readAt, source);
    return Unavailable::notReported(QStringLiteral("vehicle_state.vehicle_name"));
}

Stat<ChargingState> decodeCharging(const Section& charge)
{
    auto t = charge.text("charging_state");
    if (auto* reason = std::get_if<Unavailable>(&t))
        return std::move(*reason);
    // An unlisted text becomes invalid instead of falling back to a default, as decodeShift does.
    // decode then has no charging state to go by and still reads the power figures.
    if (auto state = fromRaw<ChargingState>(std::get<std::string_view>(t)))
        return charge.value(*state);
    return Unavailable::invalid(QStringLiteral("charge_state.charging_state"));
}

Stat<Tires> decodeTires(const Section& vehicle)
{
    const QString tiresPath = QStringLiteral("vehicle_state.tpms_pressure_*");
    std::array<double, 4> bar {};
    const std::array<std::string_view, 4> keys { "tpms_pressure_fl", "tpms_pressure_fr", "tpms_pressure_rl",
        "tpms_pressure_rr" };
    // Presence is settled for all four tires before any range is checked, so a missing pressure is
    // reported as such even when another is out of range.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::optional<double> n = vehicle.finite(keys[i]);
        if (!n)
            return Unavailable::notReported(tiresPath);
        bar[i] = *n;
    }
    // The bounds are exclusive, in bar: 2.9 passes, 0.5 and 6 do not. One bad tire makes the set
    // invalid, and the negated test also rejects NaN.
    for (double b : bar)
        if (!(b > 0.5 && b < 6))
            return Unavailable::invalid(tiresPath);
    return vehicle.value(Tires { bar[0], bar[1], bar[2], bar[3] });
}

Stat<Coord> decodeLocation(const Section& drive)
{
    // Tested first, because a missing section would otherwise be blamed on the missing scope
    // below.
    if (!drive.tree)
        return Unavailable::notReported(QStringLiteral("drive_state"));
    const std::optional<double> lat = drive.finite("latitude");
    const std::optional<double> lon = drive.finite("longitude");
    // The car sends the section but leaves the position out without the location scope.
    if (!lat || !lon)
        return Unavailable::missingScope(QStringLiteral("vehicle_location"));
    return drive.value(Coord { *lat, *lon });
}

Stat<Shift> decodeShift(const Section& drive)
{
    // Without this test a document lacking the section would report a parked car.
    if (!drive.tree)
        return Unavailable::notReported(QStringLiteral("drive_state"));
    // A parked car sends null or nothing at all; anything unrecognised reads as parked too.
    const JSONTree* v = drive.member("shift_state");
    const std::string* s = v ? v->string() : nullptr;
    // "R" gives reverse; null, no key or an unknown code gives park, which still counts as a
    // fetched value with the section's time.
    return drive.value(s ? fromRaw<Shift>(*s).value_or(Shift::park) : Shift::park);
}

Stat<QString> decodeSoftware(const Section& vehicle)
{
    auto t = vehicle.text("car_version");
    if (auto* reason = std::get_if<Unavailable>(&t))
        return std::move(*reason);
    // "24.8.1 1a2b3c4d": the version is the first word, the build hash follows. A usable
    // text is never all spaces, so a first word exists.
    std::string_view version = std::get<std::string_view>(t);
    // Skips leading spaces, which would otherwise make the first word empty. min keeps the count
    // within the text if find_first_not_of finds nothing.
    version.remove_prefix(std::min(version.find_first_not_of(' '), version.size()));
    // With no space after the version, find returns npos and substr keeps the whole rest.
    return vehicle.value(qstring(version.substr(0, version.find(' '))));
}

// Only a missing software_update member makes this unavailable. Missing parts inside it become
// empty texts or absent numbers, so an object without a status is a fetched value that reads as up
// to date.
Stat<SoftwareUpdate> decodeUpdate(const Section& vehicle)
{
    const JSONTree* u = vehicle.member("software_update");
    if (!u)
        return Unavailable::notReported(QStringLiteral("vehicle_state.software_update"));
    // Texts are passed on without the blank test of Section::text; SoftwareUpdate::pending deals
    // with a version made of blanks.
    const auto text = [u](std::string_view key) {
        const JSONTree* v = u->find(key);
        const std::string* s = v ? v->string() : nullptr;
        return s ? qstring(*s) : QString();
    };
    const auto number = [u](std::string_view key) {
        const JSONTree* v = u->find(key);
        return v ? v->number() : std::nullopt;
    };
    return vehicle.value(SoftwareUpdate { text("status"), text("version"), number("download_perc"),
        number("install_perc"), number("expected_duration_sec") });
}

Stat<bool> decodeSentry(const Section& vehicle)
{
    if (const JSONTree* available = vehicle.member("sentry_mode_available"))
        if (available->boolean() == false)
            return Unavailable::notApplicable(QStringLiteral("This car has no Sentry Mode"));
    return vehicle.boolean("sentry_mode");
}

} // namespace

CarStats FleetDecoder::decode(const JSONTree& document, Date readAt, StatSource source, const QLocale& locale)
{
    const Section charge(document, "charge_state", readAt, source);
    const Section climate(document, "climate_state", readAt, source);
    const Section drive(document, "drive_state", readAt, source);
    const Section vehicle(document, "vehicle_state", readAt, source);

    CarStats s;
    s.units = Units::fromGui(document.find("gui_settings"), locale);
    s.readAt = readAt;

    s.name = decodeName(document, vehicle, readAt, source);
    s.battery = charge.number("battery_level", 0, 100);
    s.usableBattery = charge.number("usable_battery_level", 0, 100);
    // The reason names the key that was tried, so it can say ideal_battery_range while the audit
    // row keeps the rated path.
    s.range = charge.number(s.units.idealRange ? "ideal_battery_range" : "battery_range", 0, 1000);
    s.charging = decodeCharging(charge);
    const auto* charging = s.charging.fetched();
    // Only a known, inactive state skips the figures. When the charging state is unavailable they
    // are read, each standing or failing on its own.
    if (charging && !isActive(charging->value)) {
        // Stale power and rate figures linger in the document after charging ends.
        s.chargePowerKw = s.chargeRateMph = s.timeToFull = Unavailable::notApplicable(notCharging);
    } else {
        s.chargePowerKw = charge.number("charger_power", 0, 400);
        s.chargeRateMph = charge.number("charge_rate", 0, 2000);
        // The range is checked in hours, before the conversion: 1.5 becomes 5400 seconds, and the
        // limit of 100 hours is 360000.
        s.timeToFull = charge.number("time_to_full_charge", 0, 100).map([](double hours) { return hours * 3600; });
    }
    s.chargeLimit = charge.number("charge_limit_soc", 0, 100);
    s.energyAddedKwh = charge.number("charge_energy_added", 0, 300);
    s.fastCharger = charge.boolean("fast_charger_present");

    s.insideC = climate.number("inside_temp", -60, 90);
    s.outsideC = climate.number("outside_temp", -60, 70);
    s.climateOn = climate.boolean("is_climate_on");

    s.locked = vehicle.boolean("locked");
    s.doors = vehicle.openings({ "df", "dr", "pf", "pr" }, "vehicle_state.df/dr/pf/pr");
    // The keys go front then rear for each side, as openings needs, which is not the order of the
    // path text.
    s.windows
        = vehicle.openings({ "fd_window", "rd_window", "fp_window", "rp_window" }, "vehicle_state.fd/fp/rd/rp_window");
    s.frunkOpen = vehicle.flag("ft");
    s.trunkOpen = vehicle.flag("rt");
    s.tires = decodeTires(vehicle);
    s.odometerMi = vehicle.number("odometer", 0, 2000000);

    s.location = decodeLocation(drive);
    s.shift = decodeShift(drive);

    s.software = decodeSoftware(vehicle);
    s.update = decodeUpdate(vehicle);
    s.sentry = decodeSentry(vehicle);
    return s;
}
