#pragma once

#include "Foundation/Date.h"
#include "ReadingsLog/LogRows.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

class QTimeZone;

// Slow-moving views of the car's health, one point per calendar day.
namespace Trends {

struct TirePoint {
    Date day; // start of the calendar day
    Tires tires; // bar
    Date id() const { return day; }
    friend bool operator==(const TirePoint&, const TirePoint&) = default;
};

struct RangePoint {
    Date day;
    double estimateAt100Mi = 0; // the range a full battery would show
    Date id() const { return day; }
    friend bool operator==(const RangePoint&, const RangePoint&) = default;
};

struct TireAlert {
    QString wheel; // "Front left", "Front right", "Rear left" or "Rear right"
    double psiBelowOthers = 0;
    friend bool operator==(const TireAlert&, const TireAlert&) = default;
};

inline constexpr double tireAlertPsi = 3.0;

// The window is the `days` calendar days up to `now`, today included, with days as the
// time zone cuts them. Each day keeps its latest row's value; days without one are left out.
std::vector<TirePoint> tires(const LogRows& rows, int days, Date now, const QTimeZone& zone);
// From rows at 20 % charge or more: range / charge × 100.
std::vector<RangePoint> rangeAt100(const LogRows& rows, int days, Date now, const QTimeZone& zone);

// The wheel markedly lower than the mean of the other three, if any.
std::optional<TireAlert> tireAlert(const Tires& tires);

} // namespace Trends
