#pragma once

#include "Foundation/CarState.h"

class JSONTree;
struct CarStats;
struct Unavailable;

// The statistics as JSON for programs and people who script them (`nimbo decode
// --json`, `nimbo status`). One key per statistic in record order, each
// {"value": V, "fetchedAt": unix seconds, "source": "vehicleData"} or
// {"unavailable": {"case": C, "detail": D, "text": X}}, then "units", "readAt",
// "mood" for the given reachability and "audited" ([{"path", "reason"}]).
namespace CarStatsJSON {
JSONTree encode(const CarStats& stats, CarState state);
// {"case": "notReported", "detail": "charge_state.battery_level", "text": "Not reported"}
JSONTree unavailable(const Unavailable& reason);
} // namespace CarStatsJSON
