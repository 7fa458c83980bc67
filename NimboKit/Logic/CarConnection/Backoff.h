#pragma once

// The wait between two polls: geometric growth up to a cap, then random jitter on both
// sides, so that many polls never line up on the car maker's API.
struct Backoff {
    double base = 0; // seconds before attempt 0, before jitter
    double factor = 1; // growth per attempt
    double cap = 0; // largest wait before jitter, seconds
    double jitter = 0; // relative spread of the random factor, on both sides

    // Polling the car while it wakes.
    static const Backoff wakePoll;
    // Polling whether the car has approved the key.
    static const Backoff pairingPoll;

    // Seconds to wait before the given attempt (counting from 0); random is uniform in
    // [0, 1) from the caller. The jitter applies after the cap, so a capped wait spreads
    // around the cap itself.
    double delay(int attempt, double random) const;

    friend bool operator==(const Backoff&, const Backoff&) = default;
};

inline constexpr Backoff Backoff::wakePoll { 2, 1.5, 8, 0.2 };
inline constexpr Backoff Backoff::pairingPoll { 3, 1.4, 15, 0.2 };
