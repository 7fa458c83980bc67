#pragma once

#include "Foundation/JSONCodec.h"

// What the server knows about the owner's sign-in and car choice, read fresh each time.
struct ConnectionStatus {
    bool signedIn = false;
    bool loginRequired = false; // the car maker sign-in expired and must be redone
    bool vehicleSelected = false;
    // The car maker's page that pairs the server's key, for the server's own domain.
    std::optional<QString> pairingLink;
    friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

template<> struct Json::Fields<ConnectionStatus> {
    static constexpr auto list = std::tuple { field("signedIn", &ConnectionStatus::signedIn),
        field("loginRequired", &ConnectionStatus::loginRequired),
        field("vehicleSelected", &ConnectionStatus::vehicleSelected),
        field("pairingLink", &ConnectionStatus::pairingLink) };
};

NIMBO_JSON_EXTERN(ConnectionStatus);
