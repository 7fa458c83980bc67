#pragma once
// TEMPORARY until the statistics types land.
#include "Stats/JSONCodec.h"
struct Tires {
    double fl = 0, fr = 0, rl = 0, rr = 0;
    friend bool operator==(const Tires&, const Tires&) = default;
};
template<> struct Json::Fields<Tires> {
    static constexpr auto list = std::tuple { field("fl", &Tires::fl), field("fr", &Tires::fr), field("rl", &Tires::rl),
        field("rr", &Tires::rr) };
};
