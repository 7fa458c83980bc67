#include "Trends.h"

#include "Foundation/WholeNumber.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

Date fromQt(const QDateTime& t)
{
    return Date::fromUnixMillis(double(t.toMSecsSinceEpoch()));
}

QDate dayOf(Date t, const QTimeZone& zone)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(std::floor(t.unixMillis())), zone).date();
}

// The latest value of each calendar day in the window, oldest day first. `value`
// gives a row's value or nothing when the row has none.
template<class V, class Value>
std::vector<std::pair<Date, V>> daily(const LogRows& rows, int days, Date now, const QTimeZone& zone, Value value)
{
    // Further back than year 1 is no window a calendar can name.
    const Date lookBack = std::max(now - (double(days) - 1) * 86400, Date::distantPast());
    const Date start = fromQt(dayOf(lookBack, zone).startOfDay(zone));
    std::vector<std::pair<const LogRow*, V>> inWindow;
    for (const LogRow& row : rows) {
        if (row.at < start || now < row.at)
            continue;
        if (auto v = value(row))
            inWindow.emplace_back(&row, *v);
    }
    if (inWindow.empty())
        return {};

    // Day boundaries only over the days the rows span; time zone lookups are slow.
    Date earliest = now;
    for (const auto& [row, v] : inWindow)
        earliest = std::min(earliest, row->at);
    std::vector<Date> starts;
    const QDate last = dayOf(now, zone);
    for (QDate d = dayOf(earliest, zone); d <= last; d = d.addDays(1))
        starts.push_back(fromQt(d.startOfDay(zone)));

    std::vector<std::pair<const LogRow*, V>> best(starts.size(), { nullptr, V {} });
    for (const auto& [row, v] : inWindow) {
        auto i = std::size_t(std::upper_bound(starts.begin(), starts.end(), row->at) - starts.begin());
        i = i == 0 ? 0 : i - 1;
        // The later row wins, and on equal times the later one in the list.
        if (!best[i].first || !(row->at < best[i].first->at))
            best[i] = { row, v };
    }
    std::vector<std::pair<Date, V>> out;
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (best[i].first)
            out.emplace_back(starts[i], best[i].second);
    return out;
}

} // namespace

std::vector<Trends::TirePoint> Trends::tires(const LogRows& rows, int days, Date now, const QTimeZone& zone)
{
    std::vector<TirePoint> out;
    for (const auto& [day, t] : daily<Tires>(rows, days, now, zone, [](const LogRow& r) { return r.tires.optional(); }))
        out.push_back(TirePoint { day, t });
    return out;
}

std::vector<Trends::RangePoint> Trends::rangeAt100(const LogRows& rows, int days, Date now, const QTimeZone& zone)
{
    const auto estimate = [](const LogRow& r) -> std::optional<double> {
        if (!r.rangeMi || !r.soc || !(*r.soc >= 20))
            return std::nullopt;
        return *r.rangeMi / *r.soc * 100;
    };
    std::vector<RangePoint> out;
    for (const auto& [day, miles] : daily<double>(rows, days, now, zone, estimate))
        out.push_back(RangePoint { day, miles });
    return out;
}

std::optional<Trends::TireAlert> Trends::tireAlert(const Tires& tires)
{
    constexpr double psiPerBar = 14.5038;
    const std::array<std::pair<const char16_t*, double>, 4> wheels { { { u"Front left", tires.fl * psiPerBar },
        { u"Front right", tires.fr * psiPerBar }, { u"Rear left", tires.rl * psiPerBar },
        { u"Rear right", tires.rr * psiPerBar } } };
    std::optional<std::size_t> lowest;
    double largest = 0;
    for (std::size_t i = 0; i < wheels.size(); ++i) {
        double others = 0;
        for (std::size_t j = 0; j < wheels.size(); ++j)
            if (j != i)
                others += wheels[j].second;
        const double deficit = others / 3 - wheels[i].second;
        if (!lowest || deficit > largest) {
            lowest = i;
            largest = deficit;
        }
    }
    // Just under the threshold, so that a deficit of exactly 3.0 psi survives rounding.
    if (!(largest >= 2.9999))
        return std::nullopt;
    return TireAlert { QString::fromUtf16(wheels[*lowest].first), largest };
}
