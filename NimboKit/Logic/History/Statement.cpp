#include "Statement.h"

#include <algorithm>

namespace Statement {

MonthStatement compute(
    const QString& month, const std::vector<Drive>& drives, const std::vector<Charge>& charges, const Pricing& pricing)
{
    const bool serverCurrency = pricing.currency == u"USD";
    MonthStatement s;
    s.month = month;
    for (const Drive& d : drives) {
        s.miles += d.miles;
        s.longestDriveMi = std::max(s.longestDriveMi.value_or(d.miles), d.miles);
        s.topSpeedMph = std::max(s.topSpeedMph.value_or(d.max_speed_mph), d.max_speed_mph);
    }
    for (const Charge& c : charges) {
        // Grid energy is what the owner pays for; the battery's share is all some chargers report.
        const double kwh = c.grid_kwh.value_or(c.battery_kwh);
        s.kwh += kwh;
        if (serverCurrency) {
            if (c.usd)
                s.usd += *c.usd;
        } else if (c.at_home && c.at_home->value && pricing.homeRatePerKwh) {
            s.usd += kwh * *pricing.homeRatePerKwh;
        } else if (c.usd) {
            s.awayUsd = s.awayUsd.value_or(0) + *c.usd;
        }
    }
    if (!serverCurrency)
        s.currency = pricing.currency;
    s.usdPerMile = s.miles > 0 ? s.usd / s.miles : 0;
    s.gasUsd = pricing.perGallon * (s.miles / pricing.mpg);
    s.savedUsd = s.gasUsd - s.usd;
    s.offPeakShare = 0;
    s.drives = Json::Integer { static_cast<std::int64_t>(drives.size()) };
    s.charges = Json::Integer { static_cast<std::int64_t>(charges.size()) };
    return s;
}

} // namespace Statement
