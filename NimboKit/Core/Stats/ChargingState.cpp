/*
 * Gives each charging state a text for people, separate from the raw values that decoding matches.
 */
#include "ChargingState.h"

QString label(ChargingState state)
{
    switch (state) {
    case ChargingState::charging:
        return QStringLiteral("Charging");
    case ChargingState::complete:
        return QStringLiteral("Charge complete");
    case ChargingState::disconnected:
        return QStringLiteral("Unplugged");
    case ChargingState::stopped:
        return QStringLiteral("Plugged in, stopped");
    case ChargingState::starting:
        return QStringLiteral("Starting to charge");
    case ChargingState::noPower:
        return QStringLiteral("Plugged in, no power");
    }
    // Reached only by a value outside the enumerators, which gives an empty text.
    return {};
}
