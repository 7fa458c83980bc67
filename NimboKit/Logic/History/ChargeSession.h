#pragma once

#include "Foundation/Date.h"

#include <optional>

// One charging session found in the readings; its identity is its start.
struct ChargeSession {
    Date start; // first row
    Date end; // last plugged-in row
    double kwh = 0; // the largest energy-added figure seen
    std::optional<double> startSoc;
    std::optional<double> endSoc; // at the last row that had one
    bool fast = false; // a fast charger was seen
    std::optional<bool> atHome; // the first known value
    std::optional<double> peakKw;
    bool open = false; // may still be running; only ever the last session

    Date id() const { return start; }
    friend bool operator==(const ChargeSession&, const ChargeSession&) = default;
};
