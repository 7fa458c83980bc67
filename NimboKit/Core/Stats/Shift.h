#pragma once

#include "Foundation/EnumStrings.h"

// The gear selector; the raw values are the car maker's one-letter shift_state codes.
enum class Shift { park, drive, reverse, neutral };

template<> struct EnumStrings<Shift> {
    static constexpr std::array table {
        std::pair { Shift::park, std::string_view("P") },
        std::pair { Shift::drive, std::string_view("D") },
        std::pair { Shift::reverse, std::string_view("R") },
        std::pair { Shift::neutral, std::string_view("N") },
    };
};

constexpr bool moving(Shift shift)
{
    return shift != Shift::park;
}
