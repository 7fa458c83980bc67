/*
 * Turns a raw read into statistics by handing its document and fetch time to FleetDecoder.
 */
#include "VehicleRead.h"

#include "Stats/FleetDecoder.h"

std::optional<CarStats> VehicleRead::stats() const
{
    if (!data || !fetchedAt)
        return std::nullopt;
    return FleetDecoder::decode(*data, Date::fromUnixMillis(*fetchedAt), StatSource::vehicleData);
}

NIMBO_JSON_INSTANTIATE(VehicleRead);
