/*
 * Describes the commands in one static table and derives everything else from it: lookup by name,
 * the check of a parameter, the map that is sent, the owner's field and the help lines. Bounds,
 * step and initial value are stored in the car's unit. A value shown to the owner is converted on
 * the way out by shown() and shownValue(), and comes back through sent(), which converts, rounds
 * and clamps it. Both public check() functions wrap their parameters in a lookup function and
 * share one template, so the two forms follow the same rules.
 */
#include "CommandTable.h"

#include "Foundation/JSONTree.h"
#include "Stats/Units.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// CommandParameter keeps only a span over its keys, so these arrays have static storage; a
// temporary list in a row would leave the span dangling.
constexpr const char* percentKeys[] = { "percent" };
constexpr const char* ampsKeys[] = { "charging_amps" };
constexpr const char* tempKeys[] = { "driver_temp", "passenger_temp" };
constexpr const char* onKeys[] = { "on" };

using ParameterKind = CommandParameter::Kind;

// The four numbers of a parameter are minimum, maximum, step and initial value, in that order: the
// charge limit runs from 50 to 100 in steps of 1 and starts at 80. The trailing true on set_temps
// marks a Celsius value, which turns on unit conversion.
const CommandRow commandRows[] = {
    { "charge_start", u"Start charging", u"Charging", std::nullopt },
    { "charge_stop", u"Stop charging", u"Charging", std::nullopt },
    { "set_charge_limit", u"Set charge limit", u"Charging",
        CommandParameter { ParameterKind::number, percentKeys, u"Charge limit", u"percent", u" %", 50, 100, 1, 80 } },
    { "set_charging_amps", u"Set charging amps", u"Charging",
        CommandParameter { ParameterKind::number, ampsKeys, u"Charging current", u"A", u" A", 5, 48, 1, 32 } },
    { "auto_conditioning_start", u"Climate on", u"Climate", std::nullopt },
    { "auto_conditioning_stop", u"Climate off", u"Climate", std::nullopt },
    { "set_temps", u"Set cabin temperature", u"Climate",
        CommandParameter {
            ParameterKind::number, tempKeys, u"Cabin temperature", u"\u00b0C", u" \u00b0C", 15, 28, 0.5, 21, true } },
    { "door_lock", u"Lock", u"Access", std::nullopt },
    { "set_sentry_mode", u"Sentry mode", u"Access",
        CommandParameter { ParameterKind::boolean, onKeys, u"Sentry mode on", u"", u"", 0, 1, 1, 1 } },
    { "flash_lights", u"Flash lights", u"Access", std::nullopt },
    { "honk_horn", u"Honk", u"Access", std::nullopt },
    { "add_charge_schedule", u"Schedule charging", nullptr, std::nullopt },
    { "remove_charge_schedule", u"Remove charge schedule", nullptr, std::nullopt },
    { "add_precondition_schedule", u"Schedule preconditioning", nullptr, std::nullopt },
    { "remove_precondition_schedule", u"Remove preconditioning", nullptr, std::nullopt },
    { "wake_up", u"Wake", nullptr, std::nullopt },
};

// The check, over either form of parameters: value(key) gives the parameter's number
// or boolean as a JSONValue, null when it is missing.
template<class Value> std::optional<QString> checked(const QString& command, Value value)
{
    const CommandRow* row = CommandTable::find(command);
    // An unknown command also gives nullopt, so no complaint here does not mean that the command
    // exists or may be sent.
    if (!row || !row->parameter)
        return std::nullopt;
    const CommandParameter& p = *row->parameter;
    const JSONValue given = value(p.keys.front());
    if (p.kind == ParameterKind::boolean) {
        if (given.boolean())
            return std::nullopt;
        return QStringLiteral("%1 needs \"%2\" set to true or false.")
            .arg(QString::fromUtf16(row->title), QString::fromLatin1(p.keys.front()));
    }
    const std::optional<double> number = given.number();
    // Both bounds are allowed, and a missing value, one that is not a number, or NaN is refused.
    // The step is not tested: 80.5 passes as a charge limit, since rounding belongs to sent().
    if (number && *number >= p.minimum && *number <= p.maximum)
        return std::nullopt;
    // Only the label is lowercased, so the unit keeps its case: "The charging current must be from
    // 5 to 48 A." The bounds are in the car's unit whatever the owner's setting.
    return QStringLiteral("The %1 must be from %2 to %3 %4.")
        .arg(QString::fromUtf16(p.label).toLower())
        .arg(p.minimum)
        .arg(p.maximum)
        .arg(QString::fromUtf16(p.unit));
}
} // namespace

std::span<const CommandRow> CommandTable::all()
{
    return commandRows;
}

const CommandRow* CommandTable::find(const QString& command)
{
    for (const CommandRow& row : commandRows)
        if (command == QLatin1String(row.command))
            return &row;
    // Commands without a row end here, for example door_unlock, so callers must test for null.
    return nullptr;
}

std::optional<QString> CommandTable::check(const QString& command, const std::map<QString, JSONValue>& params)
{
    return checked(command, [&](const char* key) {
        const auto it = params.find(QString::fromLatin1(key));
        return it == params.end() ? JSONValue() : it->second;
    });
}

std::optional<QString> CommandTable::check(const QString& command, const JSONTree& params)
{
    // A value that cannot be decoded is treated like a missing one, so the caller gets the
    // ordinary refusal sentence and no separate decoding error.
    return checked(command, [&](const char* key) {
        const JSONTree* v = params.find(key);
        auto value = v ? Json::fromTree<JSONValue>(*v) : Result<JSONValue>(JSONValue());
        return value ? *value : JSONValue();
    });
}

std::map<QString, JSONValue> CommandTable::params(const CommandParameter& parameter, JSONValue value)
{
    std::map<QString, JSONValue> out;
    // The same value goes under each key: 21 for set_temps gives driver_temp 21 and passenger_temp
    // 21.
    for (const char* key : parameter.keys)
        out.emplace(QString::fromLatin1(key), value);
    return out;
}

ShownParameter CommandTable::shown(const CommandParameter& p, const Units& units)
{
    const QString suffix = QString::fromUtf16(p.suffix);
    // A step below 1 needs one decimal: 0.5 °C gives 1, the charge limit's step of 1 gives 0.
    if (!p.celsius || units.temperature == Units::Temperature::celsius)
        return { p.minimum, p.maximum, p.step, p.initial, p.step < 1 ? 1 : 0, suffix };
    // The minimum rounds up and the maximum down so that no whole degree offered lies outside the
    // car's range: 15 to 28 °C is 59 to 82.4 °F, shown as 59 to 82. The initial 21 °C is 69.8 °F,
    // shown as 70.
    return { std::ceil(units.temperatureValue(p.minimum)), std::floor(units.temperatureValue(p.maximum)), 1,
        std::round(units.temperatureValue(p.initial)), 0, u' ' + units.temperatureLabel() };
}

double CommandTable::shownValue(const CommandParameter& p, const Units& units, double sentValue)
{
    // Converts without rounding, so 21 °C gives 69.8 °F here although shown() starts the field at
    // 70.
    return p.celsius ? units.temperatureValue(sentValue) : sentValue;
}

double CommandTable::sent(const CommandParameter& p, const Units& units, double shownValue)
{
    const double value = p.celsius ? units.celsius(shownValue) : shownValue;
    // Rounding comes after the conversion because the step is in the car's unit: 70 °F is about
    // 21.11 °C, or 42.2 steps of 0.5, which becomes 42 steps and 21 °C. A step of zero skips the
    // division. Clamping comes last, so rounding cannot push the result past a bound.
    const double onStep = p.step > 0 ? std::round(value / p.step) * p.step : value;
    return std::clamp(onStep, p.minimum, p.maximum);
}

QStringList CommandTable::parameterHelp()
{
    QStringList lines;
    for (const CommandRow& row : commandRows) {
        if (!row.parameter)
            continue;
        const CommandParameter& p = *row.parameter;
        QStringList given;
        // A command with two keys lists both on its line: "set_temps --param driver_temp=15..28
        // --param passenger_temp=15..28 (°C)". A boolean shows true|false and gets no unit.
        for (const char* key : p.keys)
            given << (p.kind == ParameterKind::boolean
                    ? QStringLiteral("--param %1=true|false").arg(QString::fromLatin1(key))
                    : QStringLiteral("--param %1=%2..%3").arg(QString::fromLatin1(key)).arg(p.minimum).arg(p.maximum));
        QString line = QString::fromLatin1(row.command) + u' ' + given.join(u' ');
        if (p.kind == ParameterKind::number)
            line += QStringLiteral(" (%1)").arg(QString::fromUtf16(p.unit));
        lines << line;
    }
    return lines;
}
