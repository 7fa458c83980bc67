#pragma once

#include "Records/HistoryRecords.h"

#include <vector>

namespace Statement {

// One month's totals from exactly the drives and charges of that month, compared with
// what a gasoline car of the given mileage would have cost. mpg must be positive.
MonthStatement compute(const QString& month, const std::vector<Drive>& drives, const std::vector<Charge>& charges,
    double usdPerGallon, double mpg);

} // namespace Statement
