/*
 * Turns typed fuel prices and fuel economies into numbers tagged with their unit, and back into
 * text. Both parsers split the input with a pattern, let one helper judge the number, and fail
 * with a message if either step does. The owner's unit is kept as given; conversion happens only
 * in perGallon and mpg.
 */
#include "Fuel.h"

#include "Stats/Units.h"

#include <QRegularExpression>

#include <cmath>

namespace {

std::optional<double> positive(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0)
        return std::nullopt;
    return v;
}

// The fewest digits that read back as the same double, so 4.59 stays "4.59".
QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

double Fuel::Price::perGallon() const
{
    return per == Volume::litre ? amount * litresPerGallon : amount;
}

// 6.5 L/100km is 62.14 miles on 1.717 gallons, about 36.2 mpg.
double Fuel::Consumption::mpg() const
{
    if (unit == Economy::mpg)
        return value;
    // 100 km on `value` litres, as miles on one gallon.
    return (100 / Units::kmPerMile) / (value / litresPerGallon);
}

Result<Fuel::Price> Fuel::parsePrice(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*([^\s/]+)\s*(?:(?:/|per\s+)\s*(gal|gallon|l|litre|liter)\s*)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text);
    const auto amount = m.hasMatch() ? positive(m.captured(1)) : std::nullopt;
    if (!amount)
        return fail(QStringLiteral("The gas price must be a positive number, not \"%1\": per gallon as 4.59, or "
                                   "per litre as 1.85/L.")
                        .arg(text));
    // Empty for a bare number. Both gallon spellings start with g, so whatever else the pattern
    // lets through is a litre.
    const QString unit = m.captured(2).toLower();
    return Price { *amount, unit.isEmpty() || unit.startsWith(u'g') ? Volume::gallon : Volume::litre };
}

QString Fuel::canonical(const Price& price)
{
    return shortest(price.amount) + (price.per == Volume::litre ? QStringLiteral("/L") : QString());
}

Result<Fuel::Consumption> Fuel::parseConsumption(const QString& text)
{
    // Letters are barred from the number, so "28mpg" splits without a space; exponents such as 1e2
    // are refused as well.
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*([^\s/a-z]+)\s*(mpg|l\s*/\s*100\s*km)?\s*$)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text);
    const auto value = m.hasMatch() ? positive(m.captured(1)) : std::nullopt;
    if (!value)
        return fail(QStringLiteral("The gas car's fuel economy must be a positive number, not \"%1\": in MPG as "
                                   "28, or in litres per 100 km as 6.5 L/100km.")
                        .arg(text));
    const bool metric = m.captured(2).startsWith(u'l', Qt::CaseInsensitive);
    return Consumption { *value, metric ? Economy::litresPer100km : Economy::mpg };
}

QString Fuel::canonical(const Consumption& consumption)
{
    return shortest(consumption.value)
        + (consumption.unit == Economy::litresPer100km ? QStringLiteral(" L/100km") : QString());
}

QString Fuel::perVolume(Volume per)
{
    return per == Volume::litre ? QStringLiteral("/L") : QStringLiteral("/gal");
}

QString Fuel::format(const Consumption& consumption, const QLocale& locale)
{
    return locale.toString(consumption.value, 'f', 1)
        + (consumption.unit == Economy::litresPer100km ? QStringLiteral(" L/100 km") : QStringLiteral(" mpg"));
}
