#pragma once

#include <optional>

// Driving electric against a gas car over the same miles.
namespace EvGas {

struct Savings {
    double evUsd = 0; // the charged energy at the home rate
    double gallons = 0; // what a gas car would have burned
    double gasUsd = 0;
    double savedUsd = 0; // negative when electric was dearer
    friend bool operator==(const Savings&, const Savings&) = default;
};

// Nothing unless every input is finite, energy and miles are not negative, and the
// rate, mileage and gas price are above zero.
std::optional<Savings> savings(double monthlyKwh, double homeUsdPerKwh, double miles, double mpg, double usdPerGallon);

} // namespace EvGas
