/*
 * Chooses the owner's display units and converts and formats the fixed-unit statistics with them.
 * The choice starts from the locale's system of measure, and each recognised car setting then
 * replaces its own unit alone, so mixed sets such as kilometres with °F can occur. The format
 * methods convert first and round last, taking the number from the matching value method where the
 * unit calls for conversion.
 */
#include "Units.h"

#include "Foundation/JSONTree.h"

#include <unicode/ulocdata.h>

#include <cmath>

namespace {

// Rounded half away from zero, as a plain integer; a value no integer can hold
// (never from a decoded document) shows as a dash rather than garbage.
QString wholeNumber(double value)
{
    // Rounding comes before the range test, which must precede the cast: converting NaN or an
    // out-of-range double to an integer is undefined. The integer also turns -0.4 into "0", not
    // "-0".
    const double rounded = std::round(value);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9e15)
        return QStringLiteral("\u2014");
    return QString::number(static_cast<long long>(rounded));
}

// Null when the key is absent; callers then leave the default in place.
const std::string* setting(const JSONTree& gui, std::string_view key)
{
    const JSONTree* v = gui.find(key);
    return v ? v->string() : nullptr;
}

} // namespace

bool Units::usesUSSystem(const QLocale& locale)
{
    // ICU's locale data knows the system of every country; Qt's only of some
    // language-country pairs (en_LR and chr_US would get kilometres).
    const QByteArray name = locale.name().toLatin1();
    // ICU calls return at once if the status already holds a failure, so it must start at zero.
    UErrorCode status = U_ZERO_ERROR;
    const UMeasurementSystem system = ulocdata_getMeasurementSystem(name.constData(), &status);
    if (U_FAILURE(status))
        return locale.measurementSystem() == QLocale::ImperialUSSystem;
    // ICU reports the United Kingdom as a system of its own, so it falls on the metric side here.
    return system == UMS_US;
}

Units Units::defaults(const QLocale& locale)
{
    if (usesUSSystem(locale))
        return { Distance::miles, Temperature::fahrenheit, Pressure::psi, false };
    return { Distance::kilometers, Temperature::celsius, Pressure::bar, false };
}

Units Units::fromGui(const JSONTree* gui, const QLocale& locale)
{
    Units units = defaults(locale);
    if (!gui)
        return units;
    // Distance and temperature texts must match exactly, while the pressure text is compared in
    // lower case.
    if (const std::string* d = setting(*gui, "gui_distance_units")) {
        if (*d == "km/hr")
            units.distance = Distance::kilometers;
        else if (*d == "mi/hr")
            units.distance = Distance::miles;
    }
    if (const std::string* t = setting(*gui, "gui_temperature_units")) {
        if (*t == "C")
            units.temperature = Temperature::celsius;
        else if (*t == "F")
            units.temperature = Temperature::fahrenheit;
    }
    if (const std::string* p = setting(*gui, "gui_tirepressure_units")) {
        const QString lower = QString::fromStdString(*p).toLower();
        if (lower == u"psi")
            units.pressure = Pressure::psi;
        else if (lower == u"bar")
            units.pressure = Pressure::bar;
        else if (lower == u"kpa")
            units.pressure = Pressure::kPa;
    }
    // Range display has no locale default: a missing setting or any text but "Ideal" gives false.
    const std::string* range = setting(*gui, "gui_range_display");
    units.idealRange = range && *range == "Ideal";
    return units;
}

double Units::distanceValue(double miles) const
{
    return distance == Distance::kilometers ? miles * Units::kmPerMile : miles;
}

QString Units::distanceLabel() const
{
    return distance == Distance::kilometers ? QStringLiteral("km") : QStringLiteral("mi");
}

// Divides where distanceValue multiplies, because a kilometre is the shorter stretch: 0.25 per
// mile is about 0.155 per km.
double Units::perDistance(double perMile) const
{
    return distance == Distance::kilometers ? perMile / kmPerMile : perMile;
}

QString Units::perDistanceLabel() const
{
    return distance == Distance::kilometers ? QStringLiteral("per km") : QStringLiteral("per mile");
}

QString Units::formatDistance(double miles, int digits, const QLocale& locale) const
{
    return locale.toString(distanceValue(miles), 'f', digits) + u' ' + distanceLabel();
}

// The hour is the same in both units, so the distance conversion serves for speed: 71 mph is
// 114.26, shown as "114 km/h".
QString Units::formatSpeed(double mph, const QLocale& locale) const
{
    return locale.toString(distanceValue(mph), 'f', 0)
        + (distance == Distance::kilometers ? QStringLiteral(" km/h") : QStringLiteral(" mph"));
}

double Units::temperatureValue(double celsius) const
{
    return temperature == Temperature::fahrenheit ? celsius * 9 / 5 + 32 : celsius;
}

double Units::celsius(double value) const
{
    return temperature == Temperature::fahrenheit ? (value - 32) * 5 / 9 : value;
}

QString Units::temperatureLabel() const
{
    return temperature == Temperature::fahrenheit ? QStringLiteral("\u00B0F") : QStringLiteral("\u00B0C");
}

// Converting before rounding matters: 21.5 °C is 70.7 °F and shows 71, whereas rounding to 22 °C
// first would show 72.
QString Units::formatTemperature(double celsius) const
{
    return wholeNumber(temperatureValue(celsius)) + temperatureLabel();
}

double Units::pressureValue(double bar) const
{
    switch (pressure) {
    case Pressure::psi:
        return bar * 14.5038;
    case Pressure::bar:
        return bar;
    case Pressure::kPa:
        return bar * 100;
    }
    return bar;
}

// Bar keeps one decimal because a whole bar is too coarse for a tyre; 2.9 bar is 42.06 psi, shown
// as "42 psi". Only the bar branch uses the locale.
QString Units::formatPressure(double bar, const QLocale& locale) const
{
    switch (pressure) {
    case Pressure::psi:
        return wholeNumber(pressureValue(bar)) + QStringLiteral(" psi");
    case Pressure::bar:
        return locale.toString(bar, 'f', 1) + QStringLiteral(" bar");
    case Pressure::kPa:
        return wholeNumber(pressureValue(bar)) + QStringLiteral(" kPa");
    }
    return {};
}

// Takes the text from the EnumStrings table, so renaming an entry there changes this label too,
// but not the suffixes written out in formatPressure.
QString Units::pressureLabel() const
{
    const std::string_view raw = rawValue(pressure);
    return QLatin1String(raw.data(), static_cast<qsizetype>(raw.size()));
}

NIMBO_JSON_INSTANTIATE(Units);
