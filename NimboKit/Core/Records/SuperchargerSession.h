#pragma once

#include "Foundation/JSONCodec.h"

#include <optional>
#include <vector>

// One fast-charging receipt, as the server relays it from the car maker's charging
// history. The dates stay text: a receipt whose date does not parse is still listed,
// it just cannot be matched to a session.
struct SuperchargerSession {
    // One line of the receipt; "CHARGING" is the energy line.
    struct Fee {
        QString feeType;
        std::optional<QString> currencyCode; // ISO 4217
        std::optional<double> usageBase;
        std::optional<double> usageTier1;
        std::optional<double> usageTier2;
        std::optional<double> usageTier3;
        std::optional<double> usageTier4;
        std::optional<double> totalDue;
        std::optional<QString> uom; // unit of the quantities, any letter case ("kwh")

        friend bool operator==(const Fee&, const Fee&) = default;
    };

    Json::Integer sessionId;
    std::optional<QString> siteLocationName;
    QString chargeStartDateTime; // ISO 8601 with a time zone, e.g. 2024-05-01T14:03:00Z
    std::optional<QString> chargeStopDateTime;
    std::vector<Fee> fees;

    friend bool operator==(const SuperchargerSession&, const SuperchargerSession&) = default;
};

template<> struct Json::Fields<SuperchargerSession::Fee> {
    using F = SuperchargerSession::Fee;
    static constexpr auto list = std::tuple {
        field("feeType", &F::feeType),
        field("currencyCode", &F::currencyCode),
        field("usageBase", &F::usageBase),
        field("usageTier1", &F::usageTier1),
        field("usageTier2", &F::usageTier2),
        field("usageTier3", &F::usageTier3),
        field("usageTier4", &F::usageTier4),
        field("totalDue", &F::totalDue),
        field("uom", &F::uom),
    };
};

template<> struct Json::Fields<SuperchargerSession> {
    using S = SuperchargerSession;
    static constexpr auto list = std::tuple {
        field("sessionId", &S::sessionId),
        field("siteLocationName", &S::siteLocationName),
        field("chargeStartDateTime", &S::chargeStartDateTime),
        field("chargeStopDateTime", &S::chargeStopDateTime),
        field("fees", &S::fees),
    };
};

NIMBO_JSON_EXTERN(SuperchargerSession);
