#include "TrendsPeriod.h"

#include "Foundation/WholeNumber.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

Date startOfDay(Date t, const QTimeZone& zone)
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(std::floor(t.unixMillis())), zone).date();
    return Date::fromUnixMillis(double(day.startOfDay(zone).toMSecsSinceEpoch()));
}

} // namespace

TrendsPeriod TrendsPeriod::compute(const Input& in)
{
    TrendsPeriod out;
    out.days = in.days;
    // The same window the kit's trends cut.
    out.firstDay = startOfDay(std::max(in.now - (double(in.days) - 1) * 86400, Date::distantPast()), in.zone);
    out.lastDay = startOfDay(in.now, in.zone);
    const LogRows& rows = in.rows;
    out.tires = Trends::tires(rows, in.days, in.now, in.zone);
    out.alerts.reserve(out.tires.size());
    for (const Trends::TirePoint& p : out.tires)
        out.alerts.push_back(Trends::tireAlert(p.tires));
    if (!out.alerts.empty())
        out.alert = out.alerts.back();
    out.range = Trends::rangeAt100(rows, in.days, in.now, in.zone);
    out.software = SoftwareHistory::installed(rows);
    return out;
}
