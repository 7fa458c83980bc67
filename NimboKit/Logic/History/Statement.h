#pragma once

#include "Records/HistoryRecords.h"

#include <vector>

namespace Statement {

// The owner's money for a statement. The server prices charges in USD; an owner who pays
// in another currency has the charges at home priced at their own rate instead, and the
// server's prices away from home stay apart, in USD, so no sum mixes two currencies.
struct Pricing {
    double perGallon = 0; // gas, in `currency`
    double mpg = 0; // must be positive
    QString currency = QStringLiteral("USD");
    std::optional<double> homeRatePerKwh; // in `currency`; needed unless it is USD
};

// One month's totals from exactly the drives and charges of that month, compared with
// what a gasoline car of the given mileage would have cost.
MonthStatement compute(
    const QString& month, const std::vector<Drive>& drives, const std::vector<Charge>& charges, const Pricing& pricing);

} // namespace Statement
