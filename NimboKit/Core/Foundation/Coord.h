#pragma once

#include "Foundation/JSONCodec.h"

// A position in decimal degrees; JSON {"lat": number, "lon": number}.
struct Coord {
    double lat = 0;
    double lon = 0;
    friend bool operator==(const Coord&, const Coord&) = default;
};

template<>
struct Json::Fields<Coord> {
    static constexpr auto list = std::tuple{field("lat", &Coord::lat), field("lon", &Coord::lon)};
};

NIMBO_JSON_EXTERN(Coord);
