#pragma once

#include "Foundation/Coord.h"
#include "Foundation/JSONCodec.h"

#include <optional>
#include <vector>

// The server's history. Records are identified by id; instants are milliseconds since 1970.

// One recorded drive.
struct Drive {
    QString id;
    double start_at = 0;
    double end_at = 0;
    double miles = 0;
    std::optional<double> start_soc;
    std::optional<double> end_soc;
    double max_speed_mph = 0;
    std::optional<QString> path; // JSON text of an array of Coord

    // The route in order; empty when there is none or it cannot be read. Parsed on each call.
    std::vector<Coord> coordinates() const;

    friend bool operator==(const Drive&, const Drive&) = default;
};

// One recorded charging session. The flags are integers as the server sends them.
struct Charge {
    QString id;
    double start_at = 0;
    double end_at = 0;
    std::optional<double> start_soc;
    std::optional<double> end_soc;
    double battery_kwh = 0;
    std::optional<double> grid_kwh;
    Json::Integer fast;
    std::optional<Json::Integer> at_home;
    Json::Integer interrupted;
    std::optional<double> usd;
    friend bool operator==(const Charge&, const Charge&) = default;
};

// A stretch the car moved while the server was not watching.
struct Unobserved {
    QString id;
    double from_at = 0;
    double to_at = 0;
    double miles = 0;
    friend bool operator==(const Unobserved&, const Unobserved&) = default;
};

// One entry of the server's event log.
struct NimboEvent {
    QString id;
    double at = 0;
    QString kind;
    QString title;
    QString detail;
    friend bool operator==(const NimboEvent&, const NimboEvent&) = default;
};

// One month's statement, computed by Statement::compute. Its money is in `currency`
// (USD when absent), except `awayUsd`, which the server priced in USD alone.
struct MonthStatement {
    QString month;
    double miles = 0;
    double kwh = 0;
    double usd = 0;
    double usdPerMile = 0;
    double gasUsd = 0;
    double savedUsd = 0;
    double offPeakShare = 0;
    std::optional<Json::Integer> drives;
    std::optional<double> longestDriveMi;
    std::optional<double> topSpeedMph;
    std::optional<Json::Integer> charges;
    std::optional<QString> currency;
    std::optional<double> awayUsd;
    friend bool operator==(const MonthStatement&, const MonthStatement&) = default;
};

template<> struct Json::Fields<Drive> {
    static constexpr auto list = std::tuple {
        field("id", &Drive::id),
        field("start_at", &Drive::start_at),
        field("end_at", &Drive::end_at),
        field("miles", &Drive::miles),
        field("start_soc", &Drive::start_soc),
        field("end_soc", &Drive::end_soc),
        field("max_speed_mph", &Drive::max_speed_mph),
        field("path", &Drive::path),
    };
};

template<> struct Json::Fields<Charge> {
    static constexpr auto list = std::tuple {
        field("id", &Charge::id),
        field("start_at", &Charge::start_at),
        field("end_at", &Charge::end_at),
        field("start_soc", &Charge::start_soc),
        field("end_soc", &Charge::end_soc),
        field("battery_kwh", &Charge::battery_kwh),
        field("grid_kwh", &Charge::grid_kwh),
        field("fast", &Charge::fast),
        field("at_home", &Charge::at_home),
        field("interrupted", &Charge::interrupted),
        field("usd", &Charge::usd),
    };
};

template<> struct Json::Fields<Unobserved> {
    static constexpr auto list = std::tuple { field("id", &Unobserved::id), field("from_at", &Unobserved::from_at),
        field("to_at", &Unobserved::to_at), field("miles", &Unobserved::miles) };
};

template<> struct Json::Fields<NimboEvent> {
    static constexpr auto list = std::tuple { field("id", &NimboEvent::id), field("at", &NimboEvent::at),
        field("kind", &NimboEvent::kind), field("title", &NimboEvent::title), field("detail", &NimboEvent::detail) };
};

template<> struct Json::Fields<MonthStatement> {
    using M = MonthStatement;
    static constexpr auto list = std::tuple {
        field("month", &M::month),
        field("miles", &M::miles),
        field("kwh", &M::kwh),
        field("usd", &M::usd),
        field("usdPerMile", &M::usdPerMile),
        field("gasUsd", &M::gasUsd),
        field("savedUsd", &M::savedUsd),
        field("offPeakShare", &M::offPeakShare),
        field("drives", &M::drives),
        field("longestDriveMi", &M::longestDriveMi),
        field("topSpeedMph", &M::topSpeedMph),
        field("charges", &M::charges),
        field("currency", &M::currency),
        field("awayUsd", &M::awayUsd),
    };
};

NIMBO_JSON_EXTERN(Drive);
NIMBO_JSON_EXTERN(Charge);
NIMBO_JSON_EXTERN(Unobserved);
NIMBO_JSON_EXTERN(NimboEvent);
NIMBO_JSON_EXTERN(MonthStatement);
