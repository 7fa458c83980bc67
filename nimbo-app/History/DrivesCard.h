#pragma once

#include "LatestFetch.h"

#include "DrivesModel.h"
#include "Records/LinkFailure.h"

#include <QCoroTask>
#include <QLocale>
#include <QWidget>

#include <functional>
#include <optional>

class QListView;
class QLabel;
class Readout;

// The History place's drives card: one month's drives from the server, each with its
// route sketched from its coordinates (no map tiles), with a sentence while they load,
// when there are none and when they could not be fetched.
//
// Either give it a fetcher (setFetcher) and it asks the server itself on setMonth, or
// answer its monthRequested signal with setDrives or setProblem. ready() says when the
// newest month's list or sentence is on screen, so grab() after it shows the card finished.
class DrivesCard : public QWidget {
    Q_OBJECT

public:
    // The drives between two instants, as CarService::drives gives them.
    using Fetcher = std::function<QCoro::Task<LinkResult<std::vector<Drive>>>(Date from, Date to)>;

    explicit DrivesCard(QWidget* parent = nullptr);

    void setFetcher(Fetcher fetcher);
    // The owner's units: distances and speeds are shown in them.
    void setUnits(const Units& units);
    // The time zone that cuts the months and shows the times, the locale of dates and
    // numbers ("de_DE").
    void setZone(QTimeZone zone, QString locale);
    // Shows the month and asks for its drives: with the fetcher, or with monthRequested.
    void setMonth(int year, int month);
    // Asks for the shown month's drives again.
    void reload();
    int year() const { return m_year; }
    int month() const { return m_month; }

    // The month's drives, as the server sent them; shows that month. Routes are read on
    // a worker thread.
    void setDrives(int year, int month, std::vector<Drive> drives);
    // The sentence of a failed fetch of the month's drives; shows that month.
    void setProblem(int year, int month, QString sentence);

    // The month's first instant and the next month's, in the time zone.
    static std::pair<Date, Date> monthBounds(int year, int month, const QTimeZone& zone);

    // The newest request's answer is on screen.
    bool isReady() const { return m_ready; }
    // The loading, empty or failure sentence; empty while drives are listed.
    QString statusText() const;
    DrivesModel* model() const { return m_model; }
    QListView* list() const { return m_list; }

signals:
    // The month's drives are wanted and no fetcher is set.
    void monthRequested(int year, int month, Date from, Date to);
    // The newest month's drives or its sentence are on screen.
    void ready();

protected:
    bool event(QEvent* event) override;

private:
    static QCoro::Task<void> fetch(
        QPointer<DrivesCard> self, Fetcher fetcher, CancellationToken newest, int year, int month, Date from, Date to);
    void request();
    void showMonth(int year, int month);
    void showSentence(const QString& text, bool problem);
    void settle();
    void restyle();

    Fetcher m_fetcher;
    Units m_units;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QLocale m_locale;
    int m_year = 2026;
    int m_month = 1;
    bool m_ready = false;
    bool m_problem = false;
    bool m_requested = false;
    LatestFetch m_latest;

    Readout* m_heading = nullptr;
    QLabel* m_status = nullptr;
    DrivesModel* m_model = nullptr;
    QListView* m_list = nullptr;
};
