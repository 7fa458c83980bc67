#pragma once

#include "History/ChargeSession.h"
#include "History/SessionPrice.h"
#include "ReadingsLog/LogRows.h"
#include "Records/SuperchargerSession.h"

#include <span>
#include <vector>

// Charging sessions found in the readings, and their prices.
namespace Ledger {

// Every session that added energy, oldest first.
std::vector<ChargeSession> sessions(const LogRows& rows);

// One price per session, in order: a fast session by the first receipt that started
// near it or during it, any other by the home rate (in `currency`) when it was at home.
std::vector<PricedSession> price(std::span<const ChargeSession> sessions, std::optional<double> homeRate,
    std::span<const SuperchargerSession> superchargers, const QString& currency = QStringLiteral("USD"));

// The receipts that belong to no fast session, in their order.
std::vector<SuperchargerSession> unmatched(
    std::span<const SuperchargerSession> superchargers, std::span<const ChargeSession> sessions);

} // namespace Ledger
