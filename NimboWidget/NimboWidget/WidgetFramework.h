#pragma once

#include "NimboWidget.h"

#include "Foundation/Date.h"

#include <vector>

// What the widget framework asks of a widget, and what it gets back. nimbo-widget
// plays the framework on Linux: it asks a provider for a timeline and draws its entries.
namespace NimboWidget {

// When the framework should ask for the next timeline by itself.
enum class ReloadPolicy {
    atEnd, // after the last entry's date
    never, // only when asked to reload (a new snapshot was stored)
};

template<class Entry> struct Timeline {
    std::vector<Entry> entries;
    ReloadPolicy policy = ReloadPolicy::atEnd;
};

struct TimelineContext {
    Family family = Family::small;
    bool isPreview = false; // the gallery or another transient display
};

template<class Entry> class TimelineProvider {
public:
    virtual ~TimelineProvider() = default;
    // Shown while the real content loads: must be instant and touch nothing.
    virtual Entry placeholder(const TimelineContext& context) const = 0;
    // One entry for a preview or a transient display.
    virtual Entry snapshot(const TimelineContext& context) const = 0;
    virtual Timeline<Entry> timeline(const TimelineContext& context) const = 0;
};

} // namespace NimboWidget
