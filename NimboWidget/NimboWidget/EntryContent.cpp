#include "EntryContent.h"

#include "Foundation/RelativeDate.h"

#include <cmath>

namespace NimboWidget {

namespace {

// Truncated toward zero; a stored value no integer holds (never one we wrote) shows nothing.
std::optional<long long> whole(double value)
{
    const double truncated = std::trunc(value);
    if (!std::isfinite(truncated) || std::fabs(truncated) >= 9.2e18)
        return std::nullopt;
    return static_cast<long long>(truncated);
}

} // namespace

EntryContent content(const Entry& entry, Family family, Date now, const QLocale& locale)
{
    const WidgetSnapshot& s = entry.snap;
    EntryContent c;
    c.ringLevel = s.soc && std::isfinite(*s.soc) ? *s.soc / 100 : 0;
    c.ringMood = s.mood;
    const std::optional<long long> percent = s.soc ? whole(*s.soc) : std::nullopt;
    c.batteryNumber = percent ? QString::number(*percent) : QStringLiteral("\u2014");
    c.moodLine = label(s.mood).toUpper();
    c.moodLineIsAlert = s.mood == Mood::alert;
    if (family == Family::small)
        return c;

    c.details.push_back({ DetailLine::Kind::title, s.name.value_or(QStringLiteral("Nimbo")) });
    const Units units = s.units.value_or(Units::defaults());
    if (const std::optional<long long> range = s.rangeMi ? whole(units.distanceValue(*s.rangeMi)) : std::nullopt)
        c.details.push_back({ DetailLine::Kind::plain,
            QStringLiteral("%1 %2 range").arg(QString::number(*range), units.distanceLabel()) });
    if (!s.soc)
        c.details.push_back({ DetailLine::Kind::plain, QStringLiteral("No reading yet") });
    if (s.locked)
        c.details.push_back(*s.locked ? DetailLine { DetailLine::Kind::quiet, QStringLiteral("Locked") }
                                      : DetailLine { DetailLine::Kind::accent, QStringLiteral("Unlocked") });
    if (s.soc)
        c.details.push_back(
            { DetailLine::Kind::plain, QStringLiteral("Read ") + RelativeDate::named(s.updatedAt, now, locale) });
    return c;
}

} // namespace NimboWidget
