#pragma once

#include "Foundation/CarState.h"
#include "Foundation/Coord.h"
#include "Foundation/Date.h"
#include "Foundation/Mood.h"
#include "Stats/ChargingState.h"
#include "Stats/Openings.h"
#include "Stats/Shift.h"
#include "Stats/SoftwareUpdate.h"
#include "Stats/Stat.h"
#include "Stats/Tires.h"
#include "Stats/Units.h"

#include <optional>
#include <vector>

// The car at one moment: every statistic holds its value with provenance or the reason
// it is missing. Quantities stay in fixed units (miles, °C, bar, kW, kWh, percent,
// seconds); Units shapes them only when text is made. Only FleetDecoder produces one.
struct CarStats {
    Stat<QString> name;
    Stat<double> battery; // percent
    Stat<double> usableBattery; // percent
    Stat<double> range; // miles; the ideal figure when units.idealRange
    Stat<ChargingState> charging;
    Stat<double> chargePowerKw;
    Stat<double> chargeRateMph;
    Stat<double> timeToFull; // seconds
    Stat<double> chargeLimit; // percent
    Stat<double> energyAddedKwh;
    Stat<bool> fastCharger;
    Stat<double> insideC;
    Stat<double> outsideC;
    Stat<bool> climateOn;
    Stat<bool> locked;
    Stat<Openings> doors;
    Stat<Openings> windows;
    Stat<bool> frunkOpen;
    Stat<bool> trunkOpen;
    Stat<Tires> tires;
    Stat<double> odometerMi;
    Stat<Coord> location;
    Stat<Shift> shift;
    Stat<QString> software;
    Stat<SoftwareUpdate> update;
    Stat<bool> sentry;
    Units units;
    Date readAt;

    // The state of charge as a fraction (0.836 for 83.6 %); nothing when the battery is unavailable.
    std::optional<double> level() const;
    // The car's overall condition; unavailable statistics never raise an alert.
    Mood mood(CarState state) const;

    struct Audit {
        QString path; // "charge_state.battery_level"
        std::optional<Unavailable> reason; // nothing when the statistic holds a value
        friend bool operator==(const Audit&, const Audit&) = default;
    };
    // The 26 statistics by car-maker field, in record order, so a screen can say which is missing and why.
    std::vector<Audit> audited() const;

    friend bool operator==(const CarStats&, const CarStats&) = default;
};
