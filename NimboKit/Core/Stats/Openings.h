#pragma once

#include <QStringList>

// Which of the four doors (or windows) are open.
struct Openings {
    bool driverFront = false;
    bool driverRear = false;
    bool passengerFront = false;
    bool passengerRear = false;

    bool anyOpen() const { return driverFront || driverRear || passengerFront || passengerRear; }
    // "driver front", "passenger rear", ... in that order; empty when all are closed.
    QStringList openNames() const;

    friend bool operator==(const Openings&, const Openings&) = default;
};
