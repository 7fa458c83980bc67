/*
 * Makes a log row out of a vehicle read: from() decodes the document into statistics, settles
 * whether the car was at home, and hands both to the constructor, which copies the fields over.
 */
#include "ReadingsLog/Geo.h"
#include "ReadingsLog/LogRow.h"

#include "Records/VehicleRead.h"
#include "Stats/Blanks.h"
#include "Stats/CarStats.h"
#include "Stats/FleetDecoder.h"

LogRow::LogRow(const CarStats& stats, std::optional<bool> home)
    : at(stats.readAt)
{
    soc = stats.battery.value();
    usableSoc = stats.usableBattery.value();
    rangeMi = stats.range.value();
    chargeLimit = stats.chargeLimit.value();
    if (const auto* state = stats.charging.fetched()) {
        const std::string_view raw = rawValue(state->value);
        charging = SharedText::fromUtf8(raw);
    }
    energyAddedKwh = stats.energyAddedKwh.value();
    chargerPowerKw = stats.chargePowerKw.value();
    fast = stats.fastCharger.value();
    odometerMi = stats.odometerMi.value();
    tires = stats.tires.value();
    version = stats.software.value();
    if (const auto* update = stats.update.fetched()) {
        updateStatus = update->value.status;
        updateVersion = Blanks::trimmed(update->value.version);
    }
    atHome = home;
}

std::optional<LogRow> LogRow::from(const VehicleRead& read, std::optional<Coord> home)
{
    // A row cannot do without its time, so a read with no fetch time gives no row even when it
    // carries data.
    if (!read.data || !read.fetchedAt)
        return std::nullopt;
    const CarStats stats
        = FleetDecoder::decode(*read.data, Date::fromUnixMillis(*read.fetchedAt), StatSource::vehicleData);
    std::optional<bool> atHome;
    if (const JSONTree* nimbo = read.data->find("nimbo"); nimbo && nimbo->object())
        if (const JSONTree* flag = nimbo->find("atHome"))
            atHome = flag->boolean();
    // A flag of false is also an answer and skips the distance. Without a flag, 150 m from home
    // still counts as home and 151 m does not; with no location the field stays absent, not false.
    if (!atHome && home)
        if (const auto* location = stats.location.fetched())
            atHome = Geo::meters(location->value, *home) <= Geo::homeRadius;
    return LogRow(stats, atHome);
}
