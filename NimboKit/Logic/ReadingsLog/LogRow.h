#pragma once

#include "Foundation/Coord.h"
#include "Foundation/Date.h"
#include "ReadingsLog/CompactOptional.h"
#include "ReadingsLog/SharedText.h"
#include "Foundation/JSONCodec.h"
#include "Stats/Tires.h"

#include <optional>
#include <type_traits>

struct CarStats;
struct VehicleRead;

// One reading of the car, as the readings file keeps it: every field but `at` may be
// absent. Rows are held by the million, so the optionals are the compact kinds and the
// texts are shared handles; the members are laid out largest first to keep a row at
// 120 bytes. The JSON form is the one below, written by the record codec.
struct LogRow {
    Date at;
    OptionalDouble soc; // percent
    OptionalDouble usableSoc; // percent
    OptionalDouble rangeMi;
    OptionalDouble chargeLimit; // percent
    OptionalDouble energyAddedKwh;
    OptionalDouble chargerPowerKw;
    OptionalDouble odometerMi;
    OptionalPacked<Tires, &Tires::fl> tires; // bar
    SharedText charging; // the charging state's raw value, "Charging", "Disconnected", ...
    SharedText version;
    SharedText updateStatus;
    SharedText updateVersion;
    OptionalBool fast;
    OptionalBool atHome;

    LogRow() = default;
    explicit LogRow(Date when)
        : at(when)
    {
    }
    // The row of decoded statistics: each field absent where its statistic is unavailable.
    LogRow(const CarStats& stats, std::optional<bool> atHome);

    // The row of a read, or nothing when the read carries no vehicle document. The
    // server's own at-home flag wins over the distance to `home`.
    static std::optional<LogRow> from(const VehicleRead& read, std::optional<Coord> home);

    friend bool operator==(const LogRow&, const LogRow&) = default;
};

static_assert(sizeof(LogRow) <= 120);
static_assert(std::is_trivially_copyable_v<LogRow>);

namespace Json {
template<> struct IsOptional<OptionalDouble> : std::true_type {
};
template<> struct IsOptional<OptionalBool> : std::true_type {
};
template<> struct IsOptional<SharedText> : std::true_type {
};
template<class T, double T::*first> struct IsOptional<OptionalPacked<T, first>> : std::true_type {
};

template<> struct Fields<LogRow> {
    static constexpr auto list = std::tuple {
        field("at", &LogRow::at),
        field("soc", &LogRow::soc),
        field("usableSoc", &LogRow::usableSoc),
        field("rangeMi", &LogRow::rangeMi),
        field("chargeLimit", &LogRow::chargeLimit),
        field("charging", &LogRow::charging),
        field("energyAddedKwh", &LogRow::energyAddedKwh),
        field("chargerPowerKw", &LogRow::chargerPowerKw),
        field("fast", &LogRow::fast),
        field("odometerMi", &LogRow::odometerMi),
        field("tires", &LogRow::tires),
        field("version", &LogRow::version),
        field("updateStatus", &LogRow::updateStatus),
        field("updateVersion", &LogRow::updateVersion),
        field("atHome", &LogRow::atHome),
    };
};
} // namespace Json
