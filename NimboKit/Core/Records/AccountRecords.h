#pragma once

#include "Foundation/JSONCodec.h"

#include <vector>

// The sign-in and key-pairing state.
struct Connection {
    bool connected = false;
    QString pairingLink; // opened by the owner to pair the car's key
    friend bool operator==(const Connection&, const Connection&) = default;
};

// One reason telemetry cannot be switched on.
struct Blocker {
    QString code;
    QString detail;
    friend bool operator==(const Blocker&, const Blocker&) = default;
};

// Whether telemetry fits in the owner's API budget.
struct PreflightResult {
    bool ok = false;
    std::vector<Blocker> blockers;
    double projectedMonthUsd = 0;
    double headroomUsd = 0;
    friend bool operator==(const PreflightResult&, const PreflightResult&) = default;
};

template<> struct Json::Fields<Connection> {
    static constexpr auto list
        = std::tuple { field("connected", &Connection::connected), field("pairingLink", &Connection::pairingLink) };
};

template<> struct Json::Fields<Blocker> {
    static constexpr auto list = std::tuple { field("code", &Blocker::code), field("detail", &Blocker::detail) };
};

template<> struct Json::Fields<PreflightResult> {
    using P = PreflightResult;
    static constexpr auto list = std::tuple { field("ok", &P::ok), field("blockers", &P::blockers),
        field("projectedMonthUsd", &P::projectedMonthUsd), field("headroomUsd", &P::headroomUsd) };
};

NIMBO_JSON_EXTERN(Connection);
NIMBO_JSON_EXTERN(Blocker);
NIMBO_JSON_EXTERN(PreflightResult);
