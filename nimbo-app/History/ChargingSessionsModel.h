#pragma once

#include "History/SessionPrice.h"

#include <QAbstractTableModel>
#include <QTimeZone>

#include <vector>

// The month's charging sessions as a table: start, end, energy, price, where, state.
class ChargingSessionsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { startColumn, endColumn, energyColumn, priceColumn, whereColumn, stateColumn, columnCount_ };

    explicit ChargingSessionsModel(QObject* parent = nullptr);

    void setSessions(std::vector<PricedSession> sessions, QTimeZone zone, QString locale);
    const std::vector<PricedSession>& sessions() const { return m_sessions; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // One cell's text, as shown and as exported.
    static QString text(const PricedSession& s, Column column, const QTimeZone& zone, const QString& locale);
    static QString header(Column column);
    // The sessions as CSV (RFC 4180): a header line, then one line per session, CRLF ends.
    static QByteArray csv(const std::vector<PricedSession>& sessions, const QTimeZone& zone, const QString& locale);

private:
    std::vector<PricedSession> m_sessions;
    QTimeZone m_zone = QTimeZone::utc();
    QString m_locale;
};
