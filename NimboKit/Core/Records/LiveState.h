#pragma once

#include "Foundation/Coord.h"
#include "Foundation/JSONCodec.h"

#include <optional>

// The server's flat reading of the car. Instants are milliseconds since 1970.
struct LiveState {
    QString vin;
    bool online = false;
    double updatedAt = 0;
    std::optional<double> soc;
    std::optional<double> rangeMi;
    std::optional<double> chargeLimit;
    std::optional<QString> chargeState;
    std::optional<double> chargeAmps;
    std::optional<double> chargePowerKw;
    std::optional<bool> locked;
    std::optional<bool> windowsOpen;
    std::optional<double> insideTempC;
    std::optional<double> outsideTempC;
    std::optional<bool> preconditioning;
    std::optional<QString> sentry;
    std::optional<bool> atHome;
    std::optional<QString> gear;
    std::optional<double> speedMph;
    std::optional<double> odometerMi;
    std::optional<Coord> location;
    std::optional<QString> name;

    LiveState() = default;
    LiveState(QString vin_, bool online_, double updatedAt_)
        : vin(std::move(vin_))
        , online(online_)
        , updatedAt(updatedAt_)
    {
    }

    // Only the fields that decide whether a view must change are compared: a new reading
    // time, another car, reachability, charge level, lock or charging state.
    friend bool operator==(const LiveState& a, const LiveState& b)
    {
        return a.updatedAt == b.updatedAt && a.vin == b.vin && a.online == b.online && a.soc == b.soc
            && a.locked == b.locked && a.chargeState == b.chargeState;
    }
};

template<> struct Json::Fields<LiveState> {
    using S = LiveState;
    static constexpr auto list = std::tuple {
        field("vin", &S::vin),
        field("online", &S::online),
        field("updatedAt", &S::updatedAt),
        field("soc", &S::soc),
        field("rangeMi", &S::rangeMi),
        field("chargeLimit", &S::chargeLimit),
        field("chargeState", &S::chargeState),
        field("chargeAmps", &S::chargeAmps),
        field("chargePowerKw", &S::chargePowerKw),
        field("locked", &S::locked),
        field("windowsOpen", &S::windowsOpen),
        field("insideTempC", &S::insideTempC),
        field("outsideTempC", &S::outsideTempC),
        field("preconditioning", &S::preconditioning),
        field("sentry", &S::sentry),
        field("atHome", &S::atHome),
        field("gear", &S::gear),
        field("speedMph", &S::speedMph),
        field("odometerMi", &S::odometerMi),
        field("location", &S::location),
        field("name", &S::name),
    };
};

NIMBO_JSON_EXTERN(LiveState);
