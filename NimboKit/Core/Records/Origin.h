#pragma once

#include "Foundation/EnumStrings.h"

// Who asked for a command; the raw values are also the wire form.
enum class Origin { manual, automated };

template<> struct EnumStrings<Origin> {
    static constexpr std::array table {
        std::pair { Origin::manual, std::string_view("manual") },
        std::pair { Origin::automated, std::string_view("automated") },
    };
};
