#pragma once

#include "CarConnection/FixAction.h"
#include "Records/VehicleChoice.h"
#include "Foundation/Date.h"
#include "Stats/CarStats.h"

#include <optional>
#include <variant>
#include <vector>

// Where the owner stands, from not signed in to connected: one value the controller
// publishes and every screen reads. Settled phases keep the last statistics known
// (`last`) so a dashboard survives errors, sleep and lost networks.
class ConnectionPhase {
public:
    // The account has several cars and none is chosen.
    struct SelectingVehicle {
        std::vector<VehicleChoice> choices;
        friend bool operator==(const SelectingVehicle&, const SelectingVehicle&) = default;
    };
    // A wake request was sent at `since`; polling for the car.
    struct Waking {
        Date since;
        friend bool operator==(const Waking&, const Waking&) = default;
    };
    struct Connected {
        CarStats stats;
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    // The car is not online.
    struct Asleep {
        std::optional<CarStats> last;
        friend bool operator==(const Asleep&, const Asleep&) = default;
    };
    // Not talking to the car before retryAt.
    struct RateLimited {
        Date retryAt;
        std::optional<CarStats> last;
        friend bool operator==(const RateLimited&, const RateLimited&) = default;
    };
    // This Mac has no network.
    struct Offline {
        std::optional<CarStats> last;
        friend bool operator==(const Offline&, const Offline&) = default;
    };
    // A problem the owner must act on (the `error` case).
    struct Failed {
        ConnectionProblem problem;
        std::optional<CarStats> last;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Checking {
        friend bool operator==(Checking, Checking) = default;
    };
    struct SignedOut {
        friend bool operator==(SignedOut, SignedOut) = default;
    };
    // The sign-in page is open.
    struct SigningIn {
        friend bool operator==(SigningIn, SigningIn) = default;
    };
    // Waiting for the car to approve this system's key.
    struct PairingKey {
        friend bool operator==(PairingKey, PairingKey) = default;
    };

    // The alternatives in case order.
    using Value = std::variant<SelectingVehicle, Waking, Connected, Asleep, RateLimited, Offline, Failed, Checking,
        SignedOut, SigningIn, PairingKey>;
    enum class Case {
        selectingVehicle,
        waking,
        connected,
        asleep,
        rateLimited,
        offline,
        error,
        checking,
        signedOut,
        signingIn,
        pairingKey,
    };

    ConnectionPhase() = default; // checking
    template<class Alternative>
    requires std::is_constructible_v<Value, Alternative> ConnectionPhase(Alternative alternative)
        : value(std::move(alternative))
    {
    }

    static ConnectionPhase selectingVehicle(std::vector<VehicleChoice> choices)
    {
        return SelectingVehicle { std::move(choices) };
    }
    static ConnectionPhase waking(Date since) { return Waking { since }; }
    static ConnectionPhase connected(CarStats stats) { return Connected { std::move(stats) }; }
    static ConnectionPhase asleep(std::optional<CarStats> last) { return Asleep { std::move(last) }; }
    static ConnectionPhase rateLimited(Date retryAt, std::optional<CarStats> last)
    {
        return RateLimited { retryAt, std::move(last) };
    }
    static ConnectionPhase offline(std::optional<CarStats> last) { return Offline { std::move(last) }; }
    static ConnectionPhase error(ConnectionProblem problem, std::optional<CarStats> last)
    {
        return Failed { std::move(problem), std::move(last) };
    }
    static ConnectionPhase checking() { return Checking {}; }
    static ConnectionPhase signedOut() { return SignedOut {}; }
    static ConnectionPhase signingIn() { return SigningIn {}; }
    static ConnectionPhase pairingKey() { return PairingKey {}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    template<class Alternative> const Alternative* as() const { return std::get_if<Alternative>(&value); }

    // One short line per case ("Waking car", "Needs you", ...).
    QString progressLine() const;
    // The step of the setup sequence: 0 checking or signed out, 1 signing in, 2 choosing
    // a car or pairing, 3 waking, 4 settled.
    int stepIndex() const;
    // The statistics the phase carries: connected's, or the `last` of a settled phase.
    std::optional<CarStats> stats() const;
    // Whether screens show the car's dashboard rather than the setup flow.
    bool isSetUp() const;

    friend bool operator==(const ConnectionPhase&, const ConnectionPhase&) = default;

    Value value { Checking {} };
};
