#pragma once

#include "Entry.h"
#include "WidgetFramework.h"

#include <functional>
#include <optional>

namespace NimboWidget {

// Answers the framework from the snapshot the host stored last, read afresh on every
// request; the one entry stays until the framework is told to reload.
class Provider final : public TimelineProvider<Entry> {
public:
    using Loader = std::function<std::optional<WidgetSnapshot>()>;

    // The defaults are the real clock and the app group's shared settings.
    explicit Provider(
        Clock clock = systemNow, Loader load = [] { return WidgetSnapshot::load(); });

    Entry placeholder(const TimelineContext& context) const override;
    Entry snapshot(const TimelineContext& context) const override;
    Timeline<Entry> timeline(const TimelineContext& context) const override;

private:
    Clock m_clock;
    Loader m_load;
};

// The entry the widget shows now: the timeline's first, or the placeholder when it has none.
Entry currentEntry(const TimelineProvider<Entry>& provider, Family family);

} // namespace NimboWidget
