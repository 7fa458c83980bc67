#include "SavingsMonth.h"

#include "History/EvGas.h"

namespace {
SavingsMonth::Outcome unavailable(const char16_t* text)
{
    return SavingsMonth::Unavailable { QString::fromUtf16(text) };
}
} // namespace

std::optional<double> SavingsMonth::odometerMiles(const LogRows& rows, Date since)
{
    // The first and last readings by time, as a stable sort would leave them.
    const LogRow* first = nullptr;
    const LogRow* last = nullptr;
    for (const LogRow& row : rows) {
        if (row.at < since || !row.odometerMi)
            continue;
        if (!first || row.at < first->at)
            first = &row;
        if (!last || !(row.at < last->at))
            last = &row;
    }
    if (!first || !(first->at < last->at))
        return std::nullopt;
    const double miles = *last->odometerMi - *first->odometerMi;
    if (!(miles >= 0))
        return std::nullopt;
    return miles;
}

SavingsMonth::Outcome SavingsMonth::evaluate(std::span<const ChargeSession> sessions, int unmatchedReceipts,
    bool receiptsReady, const LogRows& rows, Date since, double homeUsdPerKwh, double mpg, double usdPerGallon)
{
    const auto settingsMissing = u"Set home rate, gas price and MPG in Settings";
    if (!(homeUsdPerKwh > 0 && mpg > 0 && usdPerGallon > 0))
        return unavailable(settingsMissing);
    if (!receiptsReady)
        return unavailable(u"Waiting on Supercharger receipts");
    double kwh = 0;
    bool away = unmatchedReceipts > 0;
    for (const ChargeSession& s : sessions) {
        if (s.end < since)
            continue;
        away = away || s.fast || s.atHome != true;
        kwh += s.kwh;
    }
    if (away)
        return unavailable(u"Charging away from home is in this window");
    if (!(kwh > 0))
        return unavailable(u"No home charging in the last 30 days");
    const auto miles = odometerMiles(rows, since);
    if (!miles)
        return unavailable(u"Needs two odometer readings");
    const auto result = EvGas::savings(kwh, homeUsdPerKwh, *miles, mpg, usdPerGallon);
    if (!result)
        return unavailable(settingsMissing);
    return Saved { result->savedUsd };
}
