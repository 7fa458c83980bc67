#pragma once

#include "Foundation/Date.h"

// Times of readings that come from outside (the server, the car, a readings file). One
// out of all reason (a clock gone wrong, a hostile server) would sort after every real
// reading for ever: back-fill would ask from it, and the newest statistics would never
// change again. Such times are refused on receipt and skipped on load.
namespace ReadingTime {

// 2008-01-01 00:00:00 UTC: no car of this kind reported anything earlier.
inline constexpr Date earliest = Date::fromUnixSeconds(1199145600.0);
// How far a reading may lie ahead of this machine's clock (clocks disagree, time zones
// get mixed up).
inline constexpr double aheadAllowance = 86400;

// False for NaN too.
constexpr bool plausible(Date at, Date now)
{
    return at >= earliest && at <= now + aheadAllowance;
}

} // namespace ReadingTime
