#pragma once

#include <cstdint>
#include <limits>
#include <optional>

// Optionals that cost no more than their value, for records held by the million.
// They read like std::optional (has_value, bool, *, value_or) and convert to it; the
// JSON codec treats them as optional members (missing or null = absent, omitted on
// writing). A NaN marks "absent": JSON cannot carry NaN, so no reading ever holds one.

class OptionalDouble {
public:
    using value_type = double;

    constexpr OptionalDouble() = default;
    constexpr OptionalDouble(std::nullopt_t) { }
    constexpr OptionalDouble(double value)
        : m_v(value)
    {
    }
    constexpr OptionalDouble(std::optional<double> value)
        : m_v(value ? *value : absent)
    {
    }

    constexpr bool has_value() const { return m_v == m_v; }
    constexpr explicit operator bool() const { return has_value(); }
    // Only when has_value().
    constexpr double operator*() const { return m_v; }
    constexpr double value_or(double fallback) const { return has_value() ? m_v : fallback; }
    constexpr std::optional<double> optional() const { return has_value() ? std::optional(m_v) : std::nullopt; }
    constexpr operator std::optional<double>() const { return optional(); }

    friend constexpr bool operator==(OptionalDouble a, OptionalDouble b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_v == b.m_v);
    }

private:
    static constexpr double absent = std::numeric_limits<double>::quiet_NaN();
    double m_v = absent;
};

class OptionalBool {
public:
    using value_type = bool;

    constexpr OptionalBool() = default;
    constexpr OptionalBool(std::nullopt_t) { }
    constexpr OptionalBool(bool value)
        : m_v(value ? 2 : 1)
    {
    }
    constexpr OptionalBool(std::optional<bool> value)
        : m_v(value ? (*value ? 2 : 1) : 0)
    {
    }

    constexpr bool has_value() const { return m_v != 0; }
    constexpr explicit operator bool() const { return has_value(); }
    // Only when has_value().
    constexpr bool operator*() const { return m_v == 2; }
    constexpr bool value_or(bool fallback) const { return has_value() ? m_v == 2 : fallback; }
    constexpr std::optional<bool> optional() const { return has_value() ? std::optional(m_v == 2) : std::nullopt; }
    constexpr operator std::optional<bool>() const { return optional(); }

    friend constexpr bool operator==(OptionalBool, OptionalBool) = default;

private:
    std::uint8_t m_v = 0;
};

// An optional record of doubles whose first member is NaN when absent.
template<class T, double T::*first> class OptionalPacked {
public:
    using value_type = T;

    constexpr OptionalPacked() { m_v.*first = std::numeric_limits<double>::quiet_NaN(); }
    constexpr OptionalPacked(std::nullopt_t)
        : OptionalPacked()
    {
    }
    constexpr OptionalPacked(const T& value)
        : m_v(value)
    {
    }
    constexpr OptionalPacked(const std::optional<T>& value)
        : OptionalPacked()
    {
        if (value)
            m_v = *value;
    }

    constexpr bool has_value() const { return m_v.*first == m_v.*first; }
    constexpr explicit operator bool() const { return has_value(); }
    // Only when has_value().
    constexpr const T& operator*() const { return m_v; }
    constexpr const T* operator->() const { return &m_v; }
    constexpr std::optional<T> optional() const { return has_value() ? std::optional(m_v) : std::nullopt; }
    constexpr operator std::optional<T>() const { return optional(); }

    friend constexpr bool operator==(const OptionalPacked& a, const OptionalPacked& b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_v == b.m_v);
    }

private:
    T m_v {};
};
