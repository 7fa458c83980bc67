#pragma once

#include "Foundation/Date.h"
#include "History/ChargeSession.h"
#include "ReadingsLog/LogRows.h"

#include <QString>

#include <optional>
#include <span>
#include <variant>

// The month's answer to "how much did driving electric save?", or why there is none.
namespace SavingsMonth {

struct Saved {
    double usd = 0;
    friend bool operator==(const Saved&, const Saved&) = default;
};
struct Unavailable {
    QString text;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
using Outcome = std::variant<Saved, Unavailable>;

// Savings over the window from `since`, counting only home charging; `receiptsReady`
// tells whether the fast-charging receipts have been fetched.
Outcome evaluate(std::span<const ChargeSession> sessions, int unmatchedReceipts, bool receiptsReady,
    const LogRows& rows, Date since, double homeUsdPerKwh, double mpg, double usdPerGallon);

// Miles driven from `since` on, by the first and last odometer readings in the window.
std::optional<double> odometerMiles(const LogRows& rows, Date since);

} // namespace SavingsMonth
