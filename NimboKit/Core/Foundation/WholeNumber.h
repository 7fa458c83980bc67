#pragma once

#include <cstdint>

// Float to integer conversions of numbers that came from outside. The language leaves a
// conversion of a value out of the integer's range undefined, so every such number is
// clamped first.
namespace WholeNumber {

// Truncated toward zero after clamping to [lo, hi]; NaN gives 0.
constexpr std::int64_t clamped(double value, std::int64_t lo, std::int64_t hi)
{
    if (!(value == value))
        return 0;
    if (value <= double(lo))
        return lo;
    if (value >= double(hi))
        return hi;
    return static_cast<std::int64_t>(value);
}

// Milliseconds since 1970 for QDateTime, within 100 million days either way.
constexpr std::int64_t millis(double value)
{
    return clamped(value, -8'640'000'000'000'000, 8'640'000'000'000'000);
}

} // namespace WholeNumber
