#pragma once

#include "Foundation/EnumStrings.h"
#include "Foundation/JSONCodec.h"
#include "Foundation/OwnerLocale.h"

#include <QLocale>
#include <QString>

// The owner's display units. Statistics stay in miles, degrees Celsius and bar; these
// only shape the text, and every screen of a car shows the same ones. Formatting takes
// the locale so that tests can pin one; numbers default to the process locale (LC_NUMERIC),
// the system of measure to LC_MEASUREMENT's, both read at each call so later changes are followed.
struct Units {
    enum class Distance { miles, kilometers };
    enum class Temperature { fahrenheit, celsius };
    enum class Pressure { psi, bar, kPa };

    Distance distance = Distance::miles;
    Temperature temperature = Temperature::fahrenheit;
    Pressure pressure = Pressure::psi;
    bool idealRange = false; // the car shows ideal rather than rated range

    static constexpr double kmPerMile = 1.609344;

    // The locale's defaults: miles, °F and psi in the United States measurement system,
    // kilometres, °C and bar everywhere else.
    static Units defaults(const QLocale& locale = OwnerLocale::measurement());
    // Whether the locale's country measures in the United States system.
    static bool usesUSSystem(const QLocale& locale);
    // The car's display settings ("gui_settings") over the locale's defaults; a missing
    // subtree (nullptr) or an unknown setting keeps the default.
    static Units fromGui(const JSONTree* gui, const QLocale& locale = OwnerLocale::measurement());

    // A distance given in miles, in the owner's unit, and that unit's short name ("mi", "km").
    double distanceValue(double miles) const;
    QString distanceLabel() const;
    // An amount given per mile, per the owner's unit of distance, and the words for it
    // ("per mile", "per km").
    double perDistance(double perMile) const;
    QString perDistanceLabel() const;
    // "998.6 km": the distance with exactly `digits` fraction digits and the locale's separators.
    QString formatDistance(double miles, int digits, const QLocale& locale = QLocale()) const;
    // "71°F", "22°C": whole degrees.
    QString formatTemperature(double celsius) const;
    // A temperature given in °C in the owner's unit, and back: what a field in °F shows
    // and what the car, which takes °C, is sent.
    double temperatureValue(double celsius) const;
    double celsius(double value) const;
    // "°F" or "°C".
    QString temperatureLabel() const;
    // "71 mph", "114 km/h": a speed given in miles per hour, whole units.
    QString formatSpeed(double mph, const QLocale& locale = QLocale()) const;
    // The pressure in the owner's unit.
    double pressureValue(double bar) const;
    // "42 psi", "2.9 bar", "290 kPa".
    QString formatPressure(double bar, const QLocale& locale = QLocale()) const;
    // "psi", "bar" or "kPa".
    QString pressureLabel() const;

    friend bool operator==(const Units&, const Units&) = default;
};

template<> struct EnumStrings<Units::Distance> {
    static constexpr std::array table {
        std::pair { Units::Distance::miles, std::string_view("miles") },
        std::pair { Units::Distance::kilometers, std::string_view("kilometers") },
    };
};

template<> struct EnumStrings<Units::Temperature> {
    static constexpr std::array table {
        std::pair { Units::Temperature::fahrenheit, std::string_view("fahrenheit") },
        std::pair { Units::Temperature::celsius, std::string_view("celsius") },
    };
};

template<> struct EnumStrings<Units::Pressure> {
    static constexpr std::array table {
        std::pair { Units::Pressure::psi, std::string_view("psi") },
        std::pair { Units::Pressure::bar, std::string_view("bar") },
        std::pair { Units::Pressure::kPa, std::string_view("kPa") },
    };
};

// {"distance": "miles", "temperature": "celsius", "pressure": "kPa", "idealRange": false}
template<> struct Json::Fields<Units> {
    static constexpr auto list
        = std::tuple { field("distance", &Units::distance), field("temperature", &Units::temperature),
              field("pressure", &Units::pressure), field("idealRange", &Units::idealRange) };
};

NIMBO_JSON_EXTERN(Units);
