#include "Provider.h"

namespace NimboWidget {

Provider::Provider(Clock clock, Loader load)
    : m_clock(std::move(clock))
    , m_load(std::move(load))
{
}

Entry Provider::placeholder(const TimelineContext&) const
{
    return { m_clock(), WidgetSnapshot::empty() };
}

Entry Provider::snapshot(const TimelineContext&) const
{
    return { m_clock(), m_load().value_or(WidgetSnapshot::empty()) };
}

Timeline<Entry> Provider::timeline(const TimelineContext& context) const
{
    return { { snapshot(context) }, ReloadPolicy::never };
}

Entry currentEntry(const TimelineProvider<Entry>& provider, Family family)
{
    const Timeline<Entry> timeline = provider.timeline({ family, false });
    return timeline.entries.empty() ? provider.placeholder({ family, false }) : timeline.entries.front();
}

} // namespace NimboWidget
