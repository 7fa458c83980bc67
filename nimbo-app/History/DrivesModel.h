#pragma once

#include "Foundation/Coord.h"
#include "Records/HistoryRecords.h"
#include "Stats/Units.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QTimeZone>

#include <vector>

// A month's drives as a list: when, distance, duration, top speed, battery used, and the
// route to sketch.
class DrivesModel : public QAbstractListModel {
    Q_OBJECT

public:
    struct Entry {
        Drive drive;
        std::vector<Coord> route; // drive.coordinates(), read once
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    enum Role { DetailsRole = Qt::UserRole + 1 };

    explicit DrivesModel(QObject* parent = nullptr);

    void setDrives(std::vector<Entry> drives, const Units& units, const QTimeZone& zone, const QLocale& locale);
    const std::vector<Entry>& drives() const { return m_drives; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The entries of the drives, oldest first, routes read. Pure: runs on a worker thread.
    static std::vector<Entry> entries(std::vector<Drive> drives);
    // "Tue 8 Dec, 08:14–08:52" in the owner's time zone.
    static QString title(const Drive& d, const QTimeZone& zone, const QLocale& locale);
    // "12.4 mi · 38 min · top 71 mph · battery 80 % → 74 %" in the owner's units.
    static QString details(const Drive& d, const Units& units, const QLocale& locale);

private:
    std::vector<Entry> m_drives;
    Units m_units;
    QTimeZone m_zone = QTimeZone::utc();
    QLocale m_locale;
};
