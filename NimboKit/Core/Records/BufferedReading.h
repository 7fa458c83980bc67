#pragma once

#include "Foundation/JSONCodec.h"

// One reading the server buffered while this Mac was away. The kit passes `at` on as
// the server stamped it.
struct BufferedReading {
    double at = 0;
    JSONTree data; // the car maker's vehicle-data document

    friend bool operator==(const BufferedReading&, const BufferedReading&) = default;
};

template<> struct Json::Fields<BufferedReading> {
    static constexpr auto list
        = std::tuple { field("at", &BufferedReading::at), field("data", &BufferedReading::data) };
};

NIMBO_JSON_EXTERN(BufferedReading);
