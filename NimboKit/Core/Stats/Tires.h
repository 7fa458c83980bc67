#pragma once

#include "Foundation/JSONCodec.h"

#include <QString>

#include <array>
#include <utility>

// Tyre pressures in bar. JSON {"fl", "fr", "rl", "rr"}, all four required.
struct Tires {
    double fl = 0;
    double fr = 0;
    double rl = 0;
    double rr = 0;

    // ("Front left", fl), ("Front right", fr), ("Rear left", rl), ("Rear right", rr).
    std::array<std::pair<QString, double>, 4> all() const
    {
        return { { { QStringLiteral("Front left"), fl }, { QStringLiteral("Front right"), fr },
            { QStringLiteral("Rear left"), rl }, { QStringLiteral("Rear right"), rr } } };
    }

    friend bool operator==(const Tires&, const Tires&) = default;
};

template<> struct Json::Fields<Tires> {
    static constexpr auto list = std::tuple { field("fl", &Tires::fl), field("fr", &Tires::fr), field("rl", &Tires::rl),
        field("rr", &Tires::rr) };
};

NIMBO_JSON_EXTERN(Tires);
