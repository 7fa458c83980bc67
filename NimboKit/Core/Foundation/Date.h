#pragma once

// <functional> before <compare>: Qt 6.4's moc fails to parse <compare> (and <concepts>)
// when it is the first standard header of a file it reads.
#include <functional>

#include <compare>

// An instant: seconds since 2001-01-01 00:00:00 UTC as a 64-bit float. This is the
// kit's stored form, so dates written to our own files round-trip bit for bit.
// Everything exchanged with the server is milliseconds since 1970; convert at the edge.
struct Date {
    double secondsSinceReference = 0;

    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double unixOffset = 978307200.0;

    static constexpr Date fromUnixSeconds(double seconds) { return {seconds - unixOffset}; }
    static constexpr Date fromUnixMillis(double millis) { return fromUnixSeconds(millis / 1000.0); }
    // A fixed date centuries before any reading (0001-01-01 00:00:00 UTC).
    static constexpr Date distantPast() { return {-63114076800.0}; }

    constexpr double unixSeconds() const { return secondsSinceReference + unixOffset; }
    constexpr double unixMillis() const { return unixSeconds() * 1000.0; }

    constexpr Date operator+(double seconds) const { return {secondsSinceReference + seconds}; }
    constexpr Date operator-(double seconds) const { return {secondsSinceReference - seconds}; }
    constexpr double operator-(Date other) const { return secondsSinceReference - other.secondsSinceReference; }
    constexpr auto operator<=>(const Date&) const = default;
};

// The one clock type: every stateful object takes one, so tests can drive time.
using Clock = std::function<Date()>;

// The system clock, with sub-millisecond precision.
Date systemNow();
