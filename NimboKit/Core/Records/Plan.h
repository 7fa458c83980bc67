#pragma once

#include "Foundation/JSONCodec.h"

#include <optional>
#include <vector>

// The server's plan for the next departure. Instants are milliseconds since 1970.
struct DeparturePlan {
    double leaveAt = 0;
    double preconditionAt = 0;
    double targetSoc = 0;
    std::optional<double> chargeStartAt;
    std::optional<double> chargeEndAt;
    std::optional<double> usdPerKwh;
    bool needsCharge = false;
    QString summary;
    friend bool operator==(const DeparturePlan&, const DeparturePlan&) = default;
};

// A plan as the server stores it, identified by id.
struct Plan {
    QString id;
    double createdAt = 0;
    DeparturePlan plan;
    std::vector<QString> commandIds; // the commands that carry the plan out
    QString state;
    friend bool operator==(const Plan&, const Plan&) = default;
};

// The calendar event the owner is leaving for.
struct Event {
    QString title;
    double startsAt = 0;
    double travelMinutes = 0;
    friend bool operator==(const Event&, const Event&) = default;
};

// What the kit sends to have a plan proposed.
struct PlanInputs {
    Event event;
    double outsideTempC = 0;
    double soc = 0;
    double packKwh = 0;
    double homeChargeKw = 0;
    double roundTripMiles = 0;
    double whPerMile = 0;
    friend bool operator==(const PlanInputs&, const PlanInputs&) = default;
};

template<> struct Json::Fields<DeparturePlan> {
    using P = DeparturePlan;
    static constexpr auto list = std::tuple {
        field("leaveAt", &P::leaveAt),
        field("preconditionAt", &P::preconditionAt),
        field("targetSoc", &P::targetSoc),
        field("chargeStartAt", &P::chargeStartAt),
        field("chargeEndAt", &P::chargeEndAt),
        field("usdPerKwh", &P::usdPerKwh),
        field("needsCharge", &P::needsCharge),
        field("summary", &P::summary),
    };
};

template<> struct Json::Fields<Plan> {
    static constexpr auto list = std::tuple { field("id", &Plan::id), field("createdAt", &Plan::createdAt),
        field("plan", &Plan::plan), field("commandIds", &Plan::commandIds), field("state", &Plan::state) };
};

template<> struct Json::Fields<Event> {
    static constexpr auto list = std::tuple { field("title", &Event::title), field("startsAt", &Event::startsAt),
        field("travelMinutes", &Event::travelMinutes) };
};

template<> struct Json::Fields<PlanInputs> {
    using P = PlanInputs;
    static constexpr auto list = std::tuple {
        field("event", &P::event),
        field("outsideTempC", &P::outsideTempC),
        field("soc", &P::soc),
        field("packKwh", &P::packKwh),
        field("homeChargeKw", &P::homeChargeKw),
        field("roundTripMiles", &P::roundTripMiles),
        field("whPerMile", &P::whPerMile),
    };
};

NIMBO_JSON_EXTERN(DeparturePlan);
NIMBO_JSON_EXTERN(Plan);
NIMBO_JSON_EXTERN(Event);
NIMBO_JSON_EXTERN(PlanInputs);
