#pragma once

#include "Foundation/EnumStrings.h"
#include "Foundation/JSONCodec.h"

#include <QLocale>
#include <QString>

// The owner's display units. Statistics stay in miles, degrees Celsius and bar; these
// only shape the text. Formatting takes the locale so that tests can pin one; the
// default is the process locale, read at each call so later changes are followed.
struct Units {
    enum class Distance { miles, kilometers };
    enum class Temperature { fahrenheit, celsius };
    enum class Pressure { psi, bar, kPa };

    Distance distance = Distance::miles;
    Temperature temperature = Temperature::fahrenheit;
    Pressure pressure = Pressure::psi;
    bool idealRange = false; // the car shows ideal rather than rated range

    // The locale's defaults: miles, °F and psi in the United States measurement system,
    // kilometres, °C and bar everywhere else.
    static Units defaults(const QLocale& locale = QLocale());
    // Whether the locale's country measures in the United States system.
    static bool usesUSSystem(const QLocale& locale);
    // The car's display settings ("gui_settings") over the locale's defaults; a missing
    // subtree (nullptr) or an unknown setting keeps the default.
    static Units fromGui(const JSONTree* gui, const QLocale& locale = QLocale());

    // "998.6 km": the distance with exactly `digits` fraction digits and the locale's separators.
    QString formatDistance(double miles, int digits, const QLocale& locale = QLocale()) const;
    // "71°F", "22°C": whole degrees.
    QString formatTemperature(double celsius) const;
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
