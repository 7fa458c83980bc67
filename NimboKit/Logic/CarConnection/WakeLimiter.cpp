#include "WakeLimiter.h"

#include <algorithm>

namespace {
constexpr double hour = 3600;
constexpr double keepFor = 48 * hour;
} // namespace

std::optional<Date> WakeLimiter::nextAllowed(Date now) const
{
    std::vector<Date> recent;
    for (const Entry& entry : log)
        if (entry.at <= now && now - entry.at < hour)
            recent.push_back(entry.at);
    if (recent.size() < std::size_t(hourlyCap))
        return std::nullopt;
    // A stored log may hold more wakes within the hour than the cap: the budget frees up
    // only once all but hourlyCap - 1 of them are an hour old.
    const auto freeing = recent.end() - hourlyCap;
    std::nth_element(recent.begin(), freeing, recent.end());
    return *freeing + hour;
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

NIMBO_JSON_INSTANTIATE(WakeLimiter);
