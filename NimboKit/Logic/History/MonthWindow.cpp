#include "MonthWindow.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

Date startOf(int year, int month, const QTimeZone& zone)
{
    return Date::fromUnixMillis(double(QDateTime(QDate(year, month, 1), QTime(0, 0), zone).toMSecsSinceEpoch()));
}

} // namespace

MonthWindow MonthWindow::of(int year, int month, Date now, const QTimeZone& zone)
{
    MonthWindow w;
    w.year = year;
    w.month = month;
    w.label = QDate(year, month, 1).toString(QStringLiteral("yyyy-MM"));
    w.start = startOf(year, month, zone);
    const QDate next = QDate(year, month, 1).addMonths(1);
    w.end = startOf(next.year(), next.month(), zone);
    w.until = std::min(w.end, now);
    w.savingsSince = w.until - savingsDays * 86400.0;
    return w;
}

MonthWindow MonthWindow::containing(Date now, const QTimeZone& zone)
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(now.unixMillis())), zone).date();
    return of(day.year(), day.month(), now, zone);
}
