/*
 * Flattens a car's statistics record into display lines in a fixed order. A local collector pairs
 * each statistic with a formatter, which runs only when there is a value; otherwise the line
 * carries the reason. Units and locale reach the text through small lambdas used during the call.
 * A reason stays structured in its line and is turned into a sentence only when a caller asks for
 * it.
 */
#include "Stats/StatLines.h"

#include "Foundation/WholeNumber.h"

#include <cmath>

namespace {

QString number(double value, int digits, const QLocale& locale)
{
    return locale.toString(value, 'f', digits);
}

// Rounds to whole minutes before splitting, so 3599 s counts as 60 and reads "1 h 0 min", never
// "60 min"; 5400 s reads "1 h 30 min". Negative counts take the first branch and stay in minutes.
QString duration(double seconds)
{
    const long long minutes = WholeNumber::clamped(std::round(seconds / 60), -1'000'000'000, 1'000'000'000);
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString openingsText(const Openings& o)
{
    return o.anyOpen() ? QStringLiteral("open: ") + o.openNames().join(QStringLiteral(", "))
                       : QStringLiteral("all closed");
}

class Lines {
public:
    // Sets either value, date and source, or the reason, never both. StatLine::available() tests
    // only the reason, so the two branches must stay exclusive. The formatter gets the bare value
    // and need not handle a missing one.
    template<class T, class F>
    void add(const char* key, const char* label, StatGroup group, const Stat<T>& stat, F&& format)
    {
        StatLine line;
        // The line keeps this raw pointer, so the key must outlive it; the calls below pass string
        // literals.
        line.key = key;
        line.label = QString::fromLatin1(label);
        line.group = group;
        if (const auto* v = stat.fetched()) {
            line.value = format(v->value);
            line.fetchedAt = v->fetchedAt;
            line.source = v->source;
        } else {
            line.reason = stat.unavailable();
        }
        lines.push_back(std::move(line));
    }
    std::vector<StatLine> lines;
};

} // namespace

// Empty for a line that has a value. A missing battery level reads "Not reported
// (charge_state.battery_level)".
QString StatLine::reasonText() const
{
    if (!reason)
        return {};
    QString text = reason->text();
    // Name the field; the other reasons are sentences that say all.
    if (reason->kind == Unavailable::Case::notReported || reason->kind == Unavailable::Case::invalid)
        text += QStringLiteral(" (") + reason->detail + u')';
    return text;
}

QString StatLines::title(StatGroup group)
{
    switch (group) {
    case StatGroup::battery:
        return QStringLiteral("Battery and charging");
    case StatGroup::climate:
        return QStringLiteral("Climate");
    case StatGroup::access:
        return QStringLiteral("Doors, windows and locks");
    case StatGroup::tyres:
        return QStringLiteral("Tyres");
    case StatGroup::drive:
        return QStringLiteral("Location and drive");
    case StatGroup::software:
        return QStringLiteral("Software");
    }
    return {};
}

// Lines come back in the order of the add calls, and groups are not contiguous: the name comes
// first but belongs to drive, sentry comes last but belongs to access. A screen that shows groups
// has to select by group, not cut the list into runs.
std::vector<StatLine> StatLines::of(const CarStats& s, const QLocale& locale)
{
    const Units& u = s.units;
    // These lambdas hold references to the units and the locale; that works because add calls them
    // at once and stores only the resulting text.
    const auto percent = [&](double v) -> QString { return number(v, 0, locale) + QStringLiteral(" %"); };
    const auto plain = [](const QString& v) -> QString { return v; };
    const auto yesNo = [](bool v) -> QString { return v ? QStringLiteral("yes") : QStringLiteral("no"); };
    const auto openClosed = [](bool v) -> QString { return v ? QStringLiteral("open") : QStringLiteral("closed"); };
    const auto distance = [&](double miles) -> QString { return u.formatDistance(miles, 0, locale); };
    const auto temperature = [&](double c) -> QString { return u.formatTemperature(c); };
    using G = StatGroup;

    Lines t;
    t.add("name", "Name", G::drive, s.name, plain);
    t.add("battery", "Battery", G::battery, s.battery, percent);
    t.add("usableBattery", "Usable battery", G::battery, s.usableBattery, percent);
    t.add("range", "Range", G::battery, s.range, distance);
    t.add("charging", "Charging", G::battery, s.charging, [](ChargingState c) -> QString { return label(c); });
    t.add("chargePowerKw", "Charge power", G::battery, s.chargePowerKw,
        [&](double kw) -> QString { return number(kw, 1, locale) + QStringLiteral(" kW"); });
    // The rate is converted as a distance and then given "/h": 30 becomes "48 km/h" for kilometres
    // and "30 mi/h" for miles.
    t.add("chargeRateMph", "Charge rate", G::battery, s.chargeRateMph,
        [&](double mph) -> QString { return distance(mph) + QStringLiteral("/h"); });
    t.add("timeToFull", "Time to full", G::battery, s.timeToFull, duration);
    t.add("chargeLimit", "Charge limit", G::battery, s.chargeLimit, percent);
    t.add("energyAddedKwh", "Energy added", G::battery, s.energyAddedKwh,
        [&](double kwh) -> QString { return number(kwh, 1, locale) + QStringLiteral(" kWh"); });
    t.add("fastCharger", "Fast charger", G::battery, s.fastCharger, yesNo);
    t.add("insideC", "Inside", G::climate, s.insideC, temperature);
    t.add("outsideC", "Outside", G::climate, s.outsideC, temperature);
    t.add("climateOn", "Climate on", G::climate, s.climateOn, yesNo);
    t.add("locked", "Locked", G::access, s.locked, yesNo);
    t.add("doors", "Doors", G::access, s.doors, openingsText);
    t.add("windows", "Windows", G::access, s.windows, openingsText);
    t.add("frunkOpen", "Frunk", G::access, s.frunkOpen, openClosed);
    t.add("trunkOpen", "Trunk", G::access, s.trunkOpen, openClosed);
    t.add("tires", "Tyres", G::tyres, s.tires, [&](const Tires& tires) -> QString {
        QStringList parts;
        for (const auto& [name, bar] : tires.all())
            parts << name + u' ' + u.formatPressure(bar, locale);
        return parts.join(QStringLiteral(", "));
    });
    t.add("odometerMi", "Odometer", G::drive, s.odometerMi, distance);
    // Five decimals of a degree resolve about one metre of latitude.
    t.add("location", "Location", G::drive, s.location, [&](const Coord& c) -> QString {
        return number(c.lat, 5, locale) + QStringLiteral(", ") + number(c.lon, 5, locale);
    });
    t.add("shift", "Gear", G::drive, s.shift, [](Shift sh) -> QString { return QLatin1String(rawValue(sh).data()); });
    t.add("software", "Software", G::software, s.software, plain);
    t.add("update", "Update", G::software, s.update, [](const SoftwareUpdate& up) -> QString { return up.label(); });
    t.add("sentry", "Sentry mode", G::access, s.sentry,
        [](bool on) -> QString { return on ? QStringLiteral("on") : QStringLiteral("off"); });
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // vector would be copied.
    return std::move(t.lines);
}
