#pragma once

#include "History/ChargeSession.h"
#include "History/SessionPrice.h"
#include "ReadingsLog/LogRow.h"

#include <span>
#include <vector>

// Charging sessions found in the readings, and their prices.
namespace Ledger {

// Every session that added energy, oldest first. The rows need not be sorted.
std::vector<ChargeSession> sessions(std::span<const LogRow> rows);

} // namespace Ledger
