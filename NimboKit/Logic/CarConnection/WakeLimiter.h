#pragma once

#include "Foundation/Date.h"
#include "Foundation/JSONCodec.h"

#include <optional>
#include <vector>

// The log of wake-ups the owner asked for, and the hourly budget they spend. Waking a
// car drains its battery and counts against the car maker's limits, so the controller
// asks nextAllowed before every wake and persists the log across restarts.
struct WakeLimiter {
    enum class Origin { user };

    struct Entry {
        Date at;
        Origin origin = Origin::user;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::vector<Entry> log; // oldest first; only ever appended to

    // Wakes allowed within any one-hour window.
    static constexpr int hourlyCap = 2;

    // Absent when a wake may be sent now; otherwise when the budget frees up. Entries
    // dated after now (a clock set back) do not count.
    std::optional<Date> nextAllowed(Date now) const;
    // Logs a wake at now and forgets wakes older than 48 hours. Does not check the budget.
    void record(Origin origin, Date now);
    // Logged wakes at or after since.
    int count(Date since) const;

    friend bool operator==(const WakeLimiter&, const WakeLimiter&) = default;
};

template<> struct EnumStrings<WakeLimiter::Origin> {
    static constexpr std::array table { std::pair { WakeLimiter::Origin::user, std::string_view("user") } };
};

template<> struct Json::Fields<WakeLimiter::Entry> {
    static constexpr auto list
        = std::tuple { field("at", &WakeLimiter::Entry::at), field("origin", &WakeLimiter::Entry::origin) };
};

template<> struct Json::Fields<WakeLimiter> {
    static constexpr auto list = std::tuple { field("log", &WakeLimiter::log) };
};

NIMBO_JSON_EXTERN(WakeLimiter);
