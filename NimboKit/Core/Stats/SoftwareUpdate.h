#pragma once

#include <QString>

#include <optional>

// The car maker's software update status as the car reports it.
struct SoftwareUpdate {
    QString status; // empty when none
    QString version; // empty when none
    std::optional<double> downloadPercent;
    std::optional<double> installPercent;
    std::optional<double> expectedDuration; // seconds

    // An update is offered: a status and a version that is not only blanks.
    bool pending() const;
    // "24.8.1 · ready to go" when pending, else "Up to date".
    QString label() const;

    friend bool operator==(const SoftwareUpdate&, const SoftwareUpdate&) = default;
};
