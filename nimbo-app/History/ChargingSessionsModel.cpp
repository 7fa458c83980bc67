/*
 * Turns priced charging sessions into table cells and into CSV text. setSessions replaces the
 * sessions, the zone and the locale together; a view then pulls cells through data, which hands
 * display text to the static text function. The CSV export is static and reads nothing from the
 * model, so its caller passes sessions, zone and locale. It shares the price label and the where
 * text with the table, but writes times and numbers in forms a spreadsheet can sort and add up.
 */
#include "ChargingSessionsModel.h"

#include "Csv.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

QDateTime local(Date d, const QTimeZone& zone)
{
    // Rounds to the nearest millisecond; plain truncation would turn 999.9999 into 999 and show
    // the second before.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(d.unixMillis())), zone);
}

// Spreadsheets sort this form as text too.
QString sortableTime(Date d, const QTimeZone& zone)
{
    return local(d, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The owner's short form; an end on the start's day needs only its time.
QString shortTime(Date d, const QTimeZone& zone, const QString& locale, std::optional<Date> sameDayAs = std::nullopt)
{
    const QDateTime at = local(d, zone);
    const QLocale l(locale);
    // Days are compared in the shown zone, not in UTC. A session from 23:30 to 00:15 there keeps
    // the date on its end, one from 20:00 to 22:00 shows only the time.
    if (sameDayAs && local(*sameDayAs, zone).date() == at.date())
        return l.toString(at.time(), QLocale::ShortFormat);
    return l.toString(at, QLocale::ShortFormat);
}

} // namespace

ChargingSessionsModel::ChargingSessionsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void ChargingSessionsModel::setSessions(std::vector<PricedSession> sessions, QTimeZone zone, QString locale)
{
    // All three members change inside the reset, because each cell's text depends on them
    // together; views drop their old indexes and read everything again.
    beginResetModel();
    m_sessions = std::move(sessions);
    m_zone = std::move(zone);
    m_locale = std::move(locale);
    endResetModel();
}

int ChargingSessionsModel::rowCount(const QModelIndex& parent) const
{
    // Rows of a table have no children, so a valid parent has to give 0.
    return parent.isValid() ? 0 : int(m_sessions.size());
}

int ChargingSessionsModel::columnCount(const QModelIndex& parent) const
{
    // The last enumerator doubles as the number of real columns, so a new column belongs before
    // it.
    return parent.isValid() ? 0 : columnCount_;
}

QString ChargingSessionsModel::header(Column column)
{
    switch (column) {
    case startColumn:
        return QStringLiteral("Start");
    case endColumn:
        return QStringLiteral("End");
    case energyColumn:
        return QStringLiteral("Energy");
    case priceColumn:
        return QStringLiteral("Price");
    case whereColumn:
        return QStringLiteral("Where");
    case stateColumn:
        return QStringLiteral("State");
    // Named instead of a default, so compilers can warn when a new column has no case.
    case columnCount_:
        break;
    }
    return {};
}

QString ChargingSessionsModel::text(const PricedSession& p, Column column, const QTimeZone& zone, const QString& locale)
{
    const ChargeSession& s = p.session;
    switch (column) {
    case startColumn:
        return shortTime(s.start, zone, locale);
    case endColumn:
        return shortTime(s.end, zone, locale, s.start);
    case energyColumn:
        return QStringLiteral("%1 kWh").arg(QString::number(s.kwh, 'f', 1));
    case priceColumn:
        // An unpriced session carries its reason behind the label, in the same cell.
        if (const auto* unpriced = std::get_if<SessionPrice::Unpriced>(&p.price.value))
            return QStringLiteral("%1 %2").arg(p.price.label(locale), unpriced->reason);
        return p.price.label(locale);
    case whereColumn:
        // Fast wins over the place, even when atHome is set. An unset atHome leaves the cell empty
        // instead of claiming Away.
        if (s.fast)
            return QStringLiteral("Fast");
        if (!s.atHome)
            return QString();
        return *s.atHome ? QStringLiteral("Home") : QStringLiteral("Away");
    case stateColumn:
        return s.open ? QStringLiteral("still charging") : QString();
    case columnCount_:
        break;
    }
    return {};
}

QVariant ChargingSessionsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_sessions.size()))
        return {};
    const PricedSession& p = m_sessions[size_t(index.row())];
    const auto column = Column(index.column());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return text(p, column, m_zone, m_locale);
    // The cell may lack the date or the seconds; the tooltip gives the full ISO time.
    if (role == Qt::ToolTipRole && (column == startColumn || column == endColumn))
        return local(column == startColumn ? p.session.start : p.session.end, m_zone).toString(Qt::ISODate);
    if (role == Qt::TextAlignmentRole && column == energyColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant ChargingSessionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount_)
        return header(Column(section));
    // Row headers and other roles fall to Qt's default, which numbers the rows from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}

QByteArray ChargingSessionsModel::csv(
    const std::vector<PricedSession>& sessions, const QTimeZone& zone, const QString& locale)
{
    // Numbers stay numbers for the spreadsheet: energy and amount without units, the
    // currency and the reason in columns of their own.
    QByteArray out = Csv::line({ QStringLiteral("start"), QStringLiteral("end"), QStringLiteral("kwh"),
        QStringLiteral("amount"), QStringLiteral("currency"), QStringLiteral("price"), QStringLiteral("unpriced"),
        QStringLiteral("where"), QStringLiteral("still charging") });
    for (const PricedSession& p : sessions) {
        QString amount, currency, unpriced;
        if (const auto* home = std::get_if<SessionPrice::Home>(&p.price.value)) {
            amount = QString::number(home->amount, 'f', 2);
            currency = home->currency;
        } else if (const auto* fast = std::get_if<SessionPrice::Supercharger>(&p.price.value)) {
            amount = QString::number(fast->total, 'f', 2);
            currency = fast->currency;
        } else {
            // std::get throws if the variant holds anything but Unpriced, so a new kind of price
            // needs its own branch above. The amount stays empty here, not 0, which would count in
            // a sum.
            unpriced = std::get<SessionPrice::Unpriced>(p.price.value).reason;
        }
        // The order must match the header line above. Energy is written with the fewest digits
        // that read back as the same number: 12.345 stays 12.345, where the table shows 12.3 kWh.
        const QStringList fields { sortableTime(p.session.start, zone), sortableTime(p.session.end, zone),
            QString::number(p.session.kwh, 'g', QLocale::FloatingPointShortest), amount, currency,
            p.price.label(locale), unpriced, text(p, whereColumn, zone, locale),
            p.session.open ? QStringLiteral("yes") : QStringLiteral("no") };
        out += Csv::line(fields);
    }
    return out;
}
