#pragma once

#include "Foundation/CarState.h"
#include "Foundation/JSONCodec.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

// One car on the owner's car-maker account; its vin is its identity.
struct VehicleChoice {
    QString vin;
    std::optional<QString> name;
    CarState state = CarState::unknown; // reachability when listed

    const QString& id() const { return vin; }
    // The name, or "Tesla ···" and the last four characters of the vin.
    QString label() const;

    friend bool operator==(const VehicleChoice&, const VehicleChoice&) = default;
};

size_t qHash(const VehicleChoice& choice, size_t seed = 0) noexcept;

template<> struct std::hash<VehicleChoice> {
    size_t operator()(const VehicleChoice& choice) const noexcept { return qHash(choice); }
};

template<> struct Json::Fields<VehicleChoice> {
    static constexpr auto list = std::tuple { field("vin", &VehicleChoice::vin), field("name", &VehicleChoice::name),
        field("state", &VehicleChoice::state) };
};

NIMBO_JSON_EXTERN(VehicleChoice);
