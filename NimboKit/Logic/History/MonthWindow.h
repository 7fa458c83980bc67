#pragma once

#include "Foundation/Date.h"

#include <QString>
#include <QTimeZone>

// The calendar month a history view covers, in the owner's time zone, and the 30 days its
// savings look back over. `nimbo history` and the app's History place both choose it here,
// so the month of a screen and of the command line are the same instants.
struct MonthWindow {
    QString label; // "2026-12"
    int year = 0;
    int month = 0; // 1..12
    Date start; // the month's first instant
    Date end; // the next month's first instant
    // What the month knows up to: its end, or now for the month under way. A past month
    // looks as it did then; nothing after now is known.
    Date until;
    // Where the savings window starts: `savingsDays` before `until`.
    Date savingsSince;

    static constexpr int savingsDays = 30;

    static MonthWindow of(int year, int month, Date now, const QTimeZone& zone);
    // The month that holds `now`.
    static MonthWindow containing(Date now, const QTimeZone& zone);
};
