/*
 * Answers questions about statistics that are already decoded: the charge as a fraction, one
 * overall mood, and a list of what is missing and why. level and mood look at fetched values and
 * pass over unavailable ones, while audited takes the other side and collects the reasons. None of
 * them changes the record.
 */
#include "CarStats.h"

std::optional<double> CarStats::level() const
{
    if (const auto* b = battery.fetched())
        return b->value / 100;
    return std::nullopt;
}

// The first match wins, so the order of the tests is the priority: a car in gear with an open door
// reads driving, and an unlocked car that is charging reads charging.
Mood CarStats::mood(CarState state) const
{
    // Reverse and neutral count as moving too, not just drive.
    if (const auto* s = shift.fetched(); s && moving(s->value))
        return Mood::driving;
    if (const auto* c = charging.fetched(); c && isActive(c->value))
        return Mood::charging;
    if (const auto* l = locked.fetched(); l && !l->value)
        return Mood::alert;
    if (const auto* d = doors.fetched(); d && d->value.anyOpen())
        return Mood::alert;
    if (const auto* f = frunkOpen.fetched(); f && f->value)
        return Mood::alert;
    if (const auto* t = trunkOpen.fetched(); t && t->value)
        return Mood::alert;
    // Reachability counts only here, once no statistic has matched; any state but online, unknown
    // included, gives asleep. A car that is no longer online but was charging when read therefore
    // still reads charging.
    return state == CarState::online ? Mood::parked : Mood::asleep;
}

// The rows are written by hand in the order of the record's fields, so a new statistic needs its
// row here as well. A path that covers several keys stands for one statistic built from all of
// them.
std::vector<CarStats::Audit> CarStats::audited() const
{
    return {
        { QStringLiteral("vehicle_state.vehicle_name"), name.unavailable() },
        { QStringLiteral("charge_state.battery_level"), battery.unavailable() },
        { QStringLiteral("charge_state.usable_battery_level"), usableBattery.unavailable() },
        // The rated path even when the ideal figure was read: the screen lists one row per statistic.
        { QStringLiteral("charge_state.battery_range"), range.unavailable() },
        { QStringLiteral("charge_state.charging_state"), charging.unavailable() },
        { QStringLiteral("charge_state.charger_power"), chargePowerKw.unavailable() },
        { QStringLiteral("charge_state.charge_rate"), chargeRateMph.unavailable() },
        { QStringLiteral("charge_state.time_to_full_charge"), timeToFull.unavailable() },
        { QStringLiteral("charge_state.charge_limit_soc"), chargeLimit.unavailable() },
        { QStringLiteral("charge_state.charge_energy_added"), energyAddedKwh.unavailable() },
        { QStringLiteral("charge_state.fast_charger_present"), fastCharger.unavailable() },
        { QStringLiteral("climate_state.inside_temp"), insideC.unavailable() },
        { QStringLiteral("climate_state.outside_temp"), outsideC.unavailable() },
        { QStringLiteral("climate_state.is_climate_on"), climateOn.unavailable() },
        { QStringLiteral("vehicle_state.locked"), locked.unavailable() },
        { QStringLiteral("vehicle_state.df/dr/pf/pr"), doors.unavailable() },
        { QStringLiteral("vehicle_state.fd/fp/rd/rp_window"), windows.unavailable() },
        { QStringLiteral("vehicle_state.ft"), frunkOpen.unavailable() },
        { QStringLiteral("vehicle_state.rt"), trunkOpen.unavailable() },
        { QStringLiteral("vehicle_state.tpms_pressure_*"), tires.unavailable() },
        { QStringLiteral("vehicle_state.odometer"), odometerMi.unavailable() },
        { QStringLiteral("drive_state.latitude/longitude"), location.unavailable() },
        { QStringLiteral("drive_state.shift_state"), shift.unavailable() },
        { QStringLiteral("vehicle_state.car_version"), software.unavailable() },
        { QStringLiteral("vehicle_state.software_update"), update.unavailable() },
        { QStringLiteral("vehicle_state.sentry_mode"), sentry.unavailable() },
    };
}
