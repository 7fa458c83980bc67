#pragma once

#include "EnumStrings.h"

// The car's reachability; the raw values are also the wire form.
enum class CarState { online, asleep, offline, unknown };

template<>
struct EnumStrings<CarState> {
    static constexpr std::array table{
        std::pair{CarState::online, std::string_view("online")},
        std::pair{CarState::asleep, std::string_view("asleep")},
        std::pair{CarState::offline, std::string_view("offline")},
        std::pair{CarState::unknown, std::string_view("unknown")},
    };
};
