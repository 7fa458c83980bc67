#pragma once

#include "Foundation/Result.h"

#include <QLocale>
#include <QString>

// The gas car the savings compare with. The kit computes in gallons and miles per gallon,
// the units its settings were first written in; an owner may give a price per litre and a
// consumption in L/100 km instead, and those are converted here and nowhere else.
namespace Fuel {

inline constexpr double litresPerGallon = 3.785411784;

enum class Volume { gallon, litre };
enum class Economy { mpg, litresPer100km };

// A price of fuel in the owner's currency.
struct Price {
    double amount = 0;
    Volume per = Volume::gallon;
    double perGallon() const;
    friend bool operator==(const Price&, const Price&) = default;
};

// How much fuel the gas car needs.
struct Consumption {
    double value = 0;
    Economy unit = Economy::mpg;
    double mpg() const;
    friend bool operator==(const Consumption&, const Consumption&) = default;
};

// "4.59" or "4.59/gal" per gallon, "1.85/L" (also "1.85 per litre") per litre. A bare
// number is per gallon, as every stored price was before litres were offered.
Result<Price> parsePrice(const QString& text);
// "4.59", "1.85/L": the stored form, which parsePrice reads back unchanged.
QString canonical(const Price& price);
// "28" or "28 mpg" in miles per gallon, "6.5 L/100km" in litres per 100 km; a bare number is MPG.
Result<Consumption> parseConsumption(const QString& text);
// "28", "6.5 L/100km".
QString canonical(const Consumption& consumption);

// "/gal" or "/L", written after an amount of money.
QString perVolume(Volume per);
// "28.0 mpg", "6.5 L/100 km", with the locale's separators.
QString format(const Consumption& consumption, const QLocale& locale);

} // namespace Fuel
