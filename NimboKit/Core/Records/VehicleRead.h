#pragma once

#include "Foundation/CarState.h"
#include "Foundation/JSONCodec.h"

#include <optional>

struct CarStats;

// One read of the car through the server.
struct VehicleRead {
    CarState state = CarState::unknown; // reachability at the time of the read
    std::optional<double> checkedAt; // when the server last polled the car; carried, not interpreted
    std::optional<double> fetchedAt; // when `data` was fetched, milliseconds since 1970
    std::optional<JSONTree> data; // the car maker's vehicle-data document, when the server has one

    // The document decoded, read at fetchedAt; absent without data or fetchedAt.
    std::optional<CarStats> stats() const;

    friend bool operator==(const VehicleRead&, const VehicleRead&) = default;
};

template<> struct Json::Fields<VehicleRead> {
    static constexpr auto list
        = std::tuple { field("state", &VehicleRead::state), field("checkedAt", &VehicleRead::checkedAt),
              field("fetchedAt", &VehicleRead::fetchedAt), field("data", &VehicleRead::data) };
};

NIMBO_JSON_EXTERN(VehicleRead);
