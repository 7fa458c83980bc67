#include "WidgetSnapshot.h"

#include "Foundation/SettingsStore.h"
#include "Stats/CarStats.h"

#ifndef NIMBO_APP_GROUP
#error "NIMBO_APP_GROUP is set by the build"
#endif

const QString WidgetSnapshot::suite = QStringLiteral(NIMBO_APP_GROUP);
const QString WidgetSnapshot::key = QStringLiteral("widget.snapshot");

const WidgetSnapshot& WidgetSnapshot::empty()
{
    static const WidgetSnapshot snapshot { std::nullopt, std::nullopt, Mood::asleep, std::nullopt, std::nullopt,
        Date::distantPast() };
    return snapshot;
}

WidgetSnapshot WidgetSnapshot::from(const CarStats& stats, CarState state)
{
    return { stats.battery.value(), stats.range.value(), stats.mood(state), stats.locked.value(), stats.name.value(),
        stats.readAt, stats.units };
}

Result<Done> WidgetSnapshot::save() const
{
    return save(*FileSettingsStore::suite(suite));
}

Result<Done> WidgetSnapshot::save(SettingsStore& store) const
{
    auto bytes = Json::encode(*this);
    if (!bytes)
        return Unexpected { bytes.error() };
    return store.setValue(key, *bytes);
}

std::optional<WidgetSnapshot> WidgetSnapshot::load()
{
    if (auto store = FileSettingsStore::suite(suite))
        return load(*store);
    return std::nullopt;
}

std::optional<WidgetSnapshot> WidgetSnapshot::load(const SettingsStore& store)
{
    const QVariant stored = store.value(key);
    if (stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    auto snapshot = Json::decode<WidgetSnapshot>(stored.toByteArray());
    if (!snapshot)
        return std::nullopt;
    return std::move(snapshot).value();
}

NIMBO_JSON_INSTANTIATE(WidgetSnapshot);
