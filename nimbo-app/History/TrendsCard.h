#pragma once

#include "LatestFetch.h"

#include "Stats/Units.h"
#include "TrendsPeriod.h"

#include <QLocale>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class DayChart;
class QComboBox;
class QLabel;
class Readout;
class SoftwareTimeline;

// The History place's trends card: daily tyre pressures (the tyre alert marked) and the
// range of a full battery over 7, 30, 90 or 365 days, and the software versions the car
// has run. The period is computed on a worker thread; the window stays responsive.
//
// To show it: setUnits, setClock, then setRows (each call recomputes); ready() says when
// the newest request is on screen, so grab() after it shows the card finished.
class TrendsCard : public QWidget {
    Q_OBJECT

public:
    explicit TrendsCard(QWidget* parent = nullptr);

    // The readings log's rows. Nothing is computed before the first call.
    void setRows(LogRows rows);
    // The rows are on their way (the log is being read): nothing is computed until they come.
    void clearRows();
    // The owner's units: pressures and distances are shown in them.
    void setUnits(const Units& units);
    // The time the period ends, the time zone that cuts the days and the locale of dates
    // and numbers ("de_DE").
    void setClock(Date now, QTimeZone zone, QString locale);
    // One of TrendsPeriod::periods; any other number is ignored.
    void setDays(int days);
    int days() const { return m_input.days; }

    // The newest request has been computed and is on screen.
    bool isReady() const { return m_ready; }
    const std::optional<TrendsPeriod>& shown() const { return m_shown; }

    QComboBox* periodPicker() const { return m_period; }
    DayChart* tiresChart() const { return m_tires; }
    DayChart* rangeChart() const { return m_range; }
    SoftwareTimeline* softwareTimeline() const { return m_software; }
    // The newest day's tyre alert as shown, empty without one.
    QString alertText() const;
    QString statusText() const;

    // "42.1 psi", "2.90 bar", "290 kPa".
    static QString pressureText(double bar, const Units& units, const QLocale& locale);
    // The day as the owner's locale writes it in full.
    static QString dayText(Date day, const QTimeZone& zone, const QLocale& locale);

signals:
    // A computation finished and its period is on screen.
    void ready();

protected:
    bool event(QEvent* event) override;

private:
    void recompute();
    void start();
    void display();
    void restyle();

    TrendsPeriod::Input m_input;
    Units m_units;
    QLocale m_locale;
    bool m_ready = false;
    bool m_rowsIn = false;
    std::optional<TrendsPeriod> m_shown;
    LatestFetch m_latest;
    QTimer m_startLater;

    QComboBox* m_period = nullptr;
    Readout* m_status = nullptr;
    Readout* m_tiresHeading = nullptr;
    DayChart* m_tires = nullptr;
    QLabel* m_tiresEmpty = nullptr;
    QLabel* m_alert = nullptr;
    Readout* m_rangeHeading = nullptr;
    DayChart* m_range = nullptr;
    QLabel* m_rangeEmpty = nullptr;
    SoftwareTimeline* m_software = nullptr;
};
