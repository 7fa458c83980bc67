/*
 * Turns a month's drives into list rows with a title, a line of details and a route. The slow
 * part, sorting and reading routes, is a static function that touches no model state, so it can
 * run on a worker; its result is then handed to setDrives. Texts are made when a view asks for
 * them, from the units, zone and locale given along with the drives.
 */
#include "DrivesModel.h"

#include "Foundation/WholeNumber.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

QDateTime local(double unixMillis, const QTimeZone& zone)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(std::round(unixMillis)), zone);
}

// Rounds to whole minutes before choosing the form, so "60 min" cannot appear: 59.5 minutes
// becomes 60 and reads "1 h", and 95 reads "1 h 35 min". 30 seconds rounds up to "1 min"; anything
// less is "under 1 min".
QString duration(double millis)
{
    const qint64 minutes = WholeNumber::clamped(std::round(millis / 60000), 0, 1'000'000);
    if (minutes < 1)
        return QStringLiteral("under 1 min");
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

} // namespace

DrivesModel::DrivesModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

std::vector<DrivesModel::Entry> DrivesModel::entries(std::vector<Drive> drives)
{
    // Stable, so drives with the same start keep the order they came in.
    std::stable_sort(
        drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.start_at < b.start_at; });
    std::vector<Entry> out;
    out.reserve(drives.size());
    for (Drive& d : drives) {
        // The route is read first, because the next line moves the drive away.
        std::vector<Coord> route = d.coordinates();
        out.push_back({ std::move(d), std::move(route) });
    }
    return out;
}

void DrivesModel::setDrives(std::vector<Entry> drives, const Units& units, const QTimeZone& zone, const QLocale& locale)
{
    // Everything is replaced inside one reset, so views drop their old indexes and ask for rows
    // and texts again.
    beginResetModel();
    m_drives = std::move(drives);
    m_units = units;
    m_zone = zone;
    m_locale = locale;
    endResetModel();
}

int DrivesModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_drives.size());
}

QVariant DrivesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_drives.size()))
        return {};
    const Drive& d = m_drives[std::size_t(index.row())].drive;
    switch (role) {
    case Qt::DisplayRole:
        return title(d, m_zone, m_locale);
    case DetailsRole:
        return details(d, m_units, m_locale);
    case Qt::AccessibleTextRole:
        return QString(title(d, m_zone, m_locale) + QStringLiteral(": ") + details(d, m_units, m_locale));
    case Qt::ToolTipRole:
        return local(d.start_at, m_zone).toString(Qt::ISODate);
    default:
        return {};
    }
}

QString DrivesModel::title(const Drive& d, const QTimeZone& zone, const QLocale& locale)
{
    const QDateTime start = local(d.start_at, zone), end = local(d.end_at, zone);
    QString text = locale.toString(start.date(), QStringLiteral("ddd d MMM")) + QStringLiteral(", ")
        + start.toString(QStringLiteral("HH:mm")) + u'\u2013';
    // A drive past midnight names the day it ended.
    if (end.date() != start.date())
        text += locale.toString(end.date(), QStringLiteral("ddd d MMM")) + u' ';
    return text + end.toString(QStringLiteral("HH:mm"));
}

QString DrivesModel::details(const Drive& d, const Units& units, const QLocale& locale)
{
    QStringList parts { units.formatDistance(d.miles, 1, locale), duration(d.end_at - d.start_at),
        QStringLiteral("top ") + units.formatSpeed(d.max_speed_mph, locale) };
    // The battery part needs both charges; with one missing it is left out.
    if (d.start_soc && d.end_soc)
        parts << QStringLiteral("battery %1 % \u2192 %2 %")
                     .arg(locale.toString(*d.start_soc, 'f', 0), locale.toString(*d.end_soc, 'f', 0));
    return parts.join(QStringLiteral(" \u00B7 "));
}
