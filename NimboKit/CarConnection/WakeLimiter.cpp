/*
 * Keeps a log of timed entries and works out from those of the last hour whether another is
 * allowed or when it will be.
 */
#include "WakeLimiter.h"

#include <algorithm>

namespace {
constexpr double hour = 3600;
constexpr double keepFor = 48 * hour;
} // namespace

std::optional<Date> WakeLimiter::nextAllowed(Date now) const
{
    std::optional<Date> earliest;
    int recent = 0;
    for (const Entry& entry : log) {
        if (entry.at > now || now - entry.at >= hour)
            continue;
        ++recent;
        if (!earliest || entry.at < *earliest)
            earliest = entry.at;
    }
    if (recent < hourlyCap)
        return std::nullopt;
    // With a cap of 2 and entries 50 and 10 minutes old, the older one leaves the hour in 10
    // minutes.
    return *earliest + hour;
}

void WakeLimiter::record(Origin origin, Date now)
{
    log.push_back(Entry { now, origin });
    // The new entry is never older than now, so it always stays.
    std::erase_if(log, [now](const Entry& entry) { return now - entry.at > keepFor; });
}

int WakeLimiter::count(Date since) const
{
    return static_cast<int>(std::count_if(log.begin(), log.end(), [since](const Entry& e) { return e.at >= since; }));
}
