#include "EvGas.h"

#include <cmath>

std::optional<EvGas::Savings> EvGas::savings(
    double monthlyKwh, double homeUsdPerKwh, double miles, double mpg, double usdPerGallon)
{
    for (double x : { monthlyKwh, homeUsdPerKwh, miles, mpg, usdPerGallon })
        if (!std::isfinite(x))
            return std::nullopt;
    if (monthlyKwh < 0 || miles < 0 || homeUsdPerKwh <= 0 || mpg <= 0 || usdPerGallon <= 0)
        return std::nullopt;
    Savings s;
    s.evUsd = monthlyKwh * homeUsdPerKwh;
    s.gallons = miles / mpg;
    s.gasUsd = usdPerGallon * s.gallons;
    s.savedUsd = s.gasUsd - s.evUsd;
    return s;
}
