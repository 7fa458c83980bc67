#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

// Raw string values of an enumeration, declared once per enumeration:
//
//   template<> struct EnumStrings<Mood> {
//       static constexpr std::array table{std::pair{Mood::asleep, std::string_view("asleep")}, ...};
//   };
//
// The table order is the enumeration's case order (allCases). The JSON codec and the
// command line read the same table, so the wire form is written in one place.
template<class E>
struct EnumStrings;

template<class E>
concept HasEnumStrings = requires { EnumStrings<E>::table; };

template<HasEnumStrings E>
constexpr std::string_view rawValue(E value)
{
    for (const auto& [v, raw] : EnumStrings<E>::table)
        if (v == value)
            return raw;
    return {};
}

template<HasEnumStrings E>
constexpr std::optional<E> fromRaw(std::string_view raw)
{
    for (const auto& [v, r] : EnumStrings<E>::table)
        if (r == raw)
            return v;
    return std::nullopt;
}

template<HasEnumStrings E>
constexpr auto allCases()
{
    std::array<E, EnumStrings<E>::table.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = EnumStrings<E>::table[i].first;
    return out;
}
