#pragma once

#include "EnumStrings.h"

#include <QString>

// The car's overall condition; the raw values are also the wire form.
enum class Mood { asleep, parked, charging, driving, alert };

template<>
struct EnumStrings<Mood> {
    static constexpr std::array table{
        std::pair{Mood::asleep, std::string_view("asleep")},
        std::pair{Mood::parked, std::string_view("parked")},
        std::pair{Mood::charging, std::string_view("charging")},
        std::pair{Mood::driving, std::string_view("driving")},
        std::pair{Mood::alert, std::string_view("alert")},
    };
};

// "Asleep", "Parked", "Charging", "Driving", "Needs you".
QString label(Mood mood);
