#include "RelativeDate.h"

#include <unicode/calendar.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

struct Unit {
    UCalendarDateFields field;
    URelativeDateTimeUnit relative;
};

// Largest first; the first one that differs names the distance.
constexpr Unit units[] = {
    { UCAL_YEAR, UDAT_REL_UNIT_YEAR },
    { UCAL_MONTH, UDAT_REL_UNIT_MONTH },
    { UCAL_WEEK_OF_MONTH, UDAT_REL_UNIT_WEEK },
    { UCAL_DATE, UDAT_REL_UNIT_DAY },
    { UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR },
    { UCAL_MINUTE, UDAT_REL_UNIT_MINUTE },
    { UCAL_SECOND, UDAT_REL_UNIT_SECOND },
};
constexpr std::size_t unitCount = std::size(units);

using Differences = std::array<int32_t, unitCount>;

// Whole years, months, weeks, ... from `from` to `to`, each counted after the larger
// ones, as a calendar counts them (so month lengths and time shifts are respected).
// `rest` gets the milliseconds left over.
Differences differences(icu::Calendar& calendar, UDate from, UDate to, double* rest = nullptr)
{
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(from, status);
    Differences out {};
    for (std::size_t i = 0; i < unitCount; ++i)
        out[i] = calendar.fieldDifference(to, units[i].field, status);
    if (rest)
        *rest = to - calendar.getTime(status);
    return out;
}

std::size_t firstNonZero(const Differences& d, std::size_t from = 0)
{
    for (std::size_t i = from; i < unitCount; ++i)
        if (d[i] != 0)
            return i;
    return unitCount;
}

// The start of the unit that holds `at` (the start of its day, week, month or year).
UDate startOf(icu::Calendar& calendar, UDate at, const Unit& unit)
{
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(at, status);
    switch (unit.field) {
    case UCAL_YEAR:
        calendar.set(UCAL_MONTH, calendar.getActualMinimum(UCAL_MONTH, status));
        [[fallthrough]];
    case UCAL_MONTH:
        calendar.set(UCAL_DATE, 1);
        [[fallthrough]];
    case UCAL_DATE:
        calendar.set(UCAL_HOUR_OF_DAY, 0);
        calendar.set(UCAL_MINUTE, 0);
        calendar.set(UCAL_SECOND, 0);
        calendar.set(UCAL_MILLISECOND, 0);
        break;
    case UCAL_WEEK_OF_MONTH:
        // Back to the locale's first day of the week.
        calendar.add(UCAL_DATE,
            -((calendar.get(UCAL_DAY_OF_WEEK, status) - calendar.getFirstDayOfWeek(status) + 7) % 7), status);
        calendar.set(UCAL_HOUR_OF_DAY, 0);
        calendar.set(UCAL_MINUTE, 0);
        calendar.set(UCAL_SECOND, 0);
        calendar.set(UCAL_MILLISECOND, 0);
        break;
    default:
        break;
    }
    return calendar.getTime(status);
}

UDate endOf(icu::Calendar& calendar, UDate at, const Unit& unit)
{
    UErrorCode status = U_ZERO_ERROR;
    const UDate start = startOf(calendar, at, unit);
    calendar.setTime(start, status);
    calendar.add(unit.field, 1, status);
    return calendar.getTime(status) - 1000; // the last second of it
}

// Which unit, and how many of it, describe the distance from `now` to `date`.
std::pair<const Unit*, int32_t> distance(icu::Calendar& calendar, UDate date, UDate now)
{
    double rest = 0;
    Differences d = differences(calendar, now, date, &rest);
    // Dates carry fractions of a second; round to the nearest second first.
    if (std::fabs(rest) > 500)
        d = differences(calendar, now, date + (rest > 0 ? 1000 : -1000));
    const std::size_t largest = firstNonZero(d);
    if (largest == unitCount)
        return { &units[unitCount - 1], 0 };
    const Unit& unit = units[largest];
    if (unit.field == UCAL_HOUR_OF_DAY || unit.field == UCAL_MINUTE || unit.field == UCAL_SECOND) {
        // 1 h 40 min reads as 2 hours: round on the next unit that differs.
        int32_t value = d[largest];
        const std::size_t next = firstNonZero(d, largest + 1);
        // The next unit is minutes or seconds, of which there are 60 in the larger one.
        if (next < unitCount && std::abs(d[next]) * 2 >= 60)
            value += d[next] > 0 ? 1 : -1;
        return { &unit, value };
    }
    // Days and longer count calendar boundaries: 23 hours ago may well be yesterday,
    // and 30 hours ago the day before. Measure from the edge of now's day (week, ...).
    const UDate edge = now < date ? startOf(calendar, now, unit) : endOf(calendar, now, unit);
    const Differences aligned = differences(calendar, edge, date);
    const std::size_t first = firstNonZero(aligned);
    if (first == unitCount)
        return { &unit, d[largest] };
    return { &units[first], aligned[first] };
}

} // namespace

QString RelativeDate::named(Date date, Date now, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::createDefault(), icuLocale, status));
    if (U_FAILURE(status) || !calendar)
        return {};
    // Beyond the calendar's range nothing sensible can be said; clamp to ±100 000 years.
    const auto udate = [](Date d) {
        const double millis = d.unixMillis();
        return std::isfinite(millis) ? std::clamp(millis, -3.2e15, 3.2e15) : 0.0;
    };
    const auto [unit, value] = distance(*calendar, udate(date), udate(now));

    icu::RelativeDateTimeFormatter formatter(icuLocale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString text;
    formatter.format(static_cast<double>(value), unit->relative, text, status);
    if (U_FAILURE(status))
        return {};
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
