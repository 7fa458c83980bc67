#pragma once

#include "Foundation/JSONCodec.h"

// What the server knows about the owner's sign-in and car choice, read fresh each time.
struct ConnectionStatus {
    bool signedIn = false;
    bool loginRequired = false; // the car maker sign-in expired and must be redone
    bool vehicleSelected = false;
    friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

template<> struct Json::Fields<ConnectionStatus> {
    static constexpr auto list = std::tuple { field("signedIn", &ConnectionStatus::signedIn),
        field("loginRequired", &ConnectionStatus::loginRequired),
        field("vehicleSelected", &ConnectionStatus::vehicleSelected) };
};

NIMBO_JSON_EXTERN(ConnectionStatus);
