#pragma once

#include "Foundation/EnumStrings.h"

#include <QString>

// The car's charging condition; the raw values are the car maker's charging_state texts.
enum class ChargingState { charging, complete, disconnected, stopped, starting, noPower };

template<> struct EnumStrings<ChargingState> {
    static constexpr std::array table {
        std::pair { ChargingState::charging, std::string_view("Charging") },
        std::pair { ChargingState::complete, std::string_view("Complete") },
        std::pair { ChargingState::disconnected, std::string_view("Disconnected") },
        std::pair { ChargingState::stopped, std::string_view("Stopped") },
        std::pair { ChargingState::starting, std::string_view("Starting") },
        std::pair { ChargingState::noPower, std::string_view("NoPower") },
    };
};

// "Charging", "Charge complete", "Unplugged", ...
QString label(ChargingState state);
// Energy is flowing or about to: charging or starting.
constexpr bool isActive(ChargingState state)
{
    return state == ChargingState::charging || state == ChargingState::starting;
}
constexpr bool pluggedIn(ChargingState state)
{
    return state != ChargingState::disconnected;
}
