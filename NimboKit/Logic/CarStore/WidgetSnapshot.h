#pragma once

#include "Foundation/CarState.h"
#include "Foundation/Date.h"
#include "Foundation/JSONCodec.h"
#include "Foundation/Mood.h"
#include "Foundation/Result.h"
#include "Stats/Units.h"

#include <QString>

#include <optional>

class SettingsStore;
struct CarStats;

// The car's latest summary, handed from the host to the widget through the shared
// settings of the app group. The widget draws only what is in here.
struct WidgetSnapshot {
    std::optional<double> soc; // percent
    std::optional<double> rangeMi;
    Mood mood = Mood::asleep;
    std::optional<bool> locked;
    std::optional<QString> name;
    Date updatedAt;
    // The car's display units, so that the widget measures as the app does; a snapshot
    // stored before they were kept has none, and the widget takes the locale's.
    std::optional<Units> units;

    // The shared settings suite of host and widget (a build setting, NIMBO_APP_GROUP).
    static const QString suite;
    // "widget.snapshot"
    static const QString key;
    // What the widget shows before anything was stored: nothing known, asleep, read in the distant past.
    static const WidgetSnapshot& empty();

    // The summary of a read: an unavailable statistic leaves its field absent.
    static WidgetSnapshot from(const CarStats& stats, CarState state);

    // Stores this snapshot as JSON bytes under `key`, replacing the previous one. Reports
    // nothing: when it cannot be written the previous snapshot stays.
    // A failed write is a finished sentence; the snapshot shared before stays as it was.
    Result<Done> save() const;
    Result<Done> save(SettingsStore& store) const;
    // The stored snapshot, or nothing when there is none or it cannot be read (the stored
    // bytes are left as they are).
    static std::optional<WidgetSnapshot> load();
    static std::optional<WidgetSnapshot> load(const SettingsStore& store);

    friend bool operator==(const WidgetSnapshot&, const WidgetSnapshot&) = default;
};

template<> struct Json::Fields<WidgetSnapshot> {
    static constexpr auto list = std::tuple {
        field("soc", &WidgetSnapshot::soc),
        field("rangeMi", &WidgetSnapshot::rangeMi),
        field("mood", &WidgetSnapshot::mood),
        field("locked", &WidgetSnapshot::locked),
        field("name", &WidgetSnapshot::name),
        field("updatedAt", &WidgetSnapshot::updatedAt),
        field("units", &WidgetSnapshot::units),
    };
};

NIMBO_JSON_EXTERN(WidgetSnapshot);
