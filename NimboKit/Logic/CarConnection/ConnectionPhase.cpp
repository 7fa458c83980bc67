#include "ConnectionPhase.h"

QString ConnectionPhase::progressLine() const
{
    switch (kind()) {
    case Case::selectingVehicle:
        return QStringLiteral("Choosing car");
    case Case::waking:
        return QStringLiteral("Waking car");
    case Case::connected:
        return QStringLiteral("Connected");
    case Case::asleep:
        return QStringLiteral("Car asleep");
    case Case::rateLimited:
        return QStringLiteral("Waiting for Tesla");
    case Case::offline:
        return QStringLiteral("Offline");
    case Case::error:
        return QStringLiteral("Needs you");
    case Case::checking:
        return QStringLiteral("Checking");
    case Case::signedOut:
        return QStringLiteral("Not signed in");
    case Case::signingIn:
        return QStringLiteral("Signing in");
    case Case::pairingKey:
        return QStringLiteral("Pairing key");
    }
    return {};
}

int ConnectionPhase::stepIndex() const
{
    switch (kind()) {
    case Case::checking:
    case Case::signedOut:
        return 0;
    case Case::signingIn:
        return 1;
    case Case::selectingVehicle:
    case Case::pairingKey:
        return 2;
    case Case::waking:
        return 3;
    case Case::connected:
    case Case::asleep:
    case Case::rateLimited:
    case Case::offline:
    case Case::error:
        return 4;
    }
    return 0;
}

std::optional<CarStats> ConnectionPhase::stats() const
{
    if (const auto* p = as<Connected>())
        return p->stats;
    if (const auto* p = as<Asleep>())
        return p->last;
    if (const auto* p = as<RateLimited>())
        return p->last;
    if (const auto* p = as<Offline>())
        return p->last;
    if (const auto* p = as<Failed>())
        return p->last;
    return std::nullopt;
}

bool ConnectionPhase::isSetUp() const
{
    switch (kind()) {
    case Case::connected:
    case Case::asleep:
    case Case::rateLimited:
    case Case::offline:
        return true;
    case Case::error:
        return as<Failed>()->last.has_value();
    default:
        return false;
    }
}
