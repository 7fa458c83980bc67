#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QPointer>
#include <QTimeZone>
#include <QWidget>

#include "LatestFetch.h"
#include "History/MonthWindow.h"
#include "Records/HistoryRecords.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

class CarService;
class QLabel;
class QListWidget;

// "What happened": the server's event log and the stretches it did not observe, as one
// timeline of the chosen month, so a gap in what the server saw shows as a gap.
class TimelineCard : public QWidget {
    Q_OBJECT

public:
    // One line of the timeline: an event, or a stretch the server did not observe.
    struct Entry {
        Date at;
        std::optional<Date> until; // a stretch's end
        QString title;
        QString detail;
        bool unobserved = false;
    };
    // Both lists as one, oldest first; at the same instant a stretch comes before an event.
    static std::vector<Entry> merge(const std::vector<NimboEvent>& events, const std::vector<Unobserved>& unobserved);

    explicit TimelineCard(QWidget* parent = nullptr);

    void setService(std::shared_ptr<CarService> service);
    void setMonth(const MonthWindow& month);
    void setClock(QTimeZone zone, QString locale);

    const std::vector<Entry>& entries() const { return m_entries; }
    QListWidget* list() const { return m_list; }
    // The sentence in place of the list (nothing recorded, or why it could not be read).
    QString statusText() const;
    // One entry as the list shows it.
    QString text(const Entry& entry) const;

signals:
    void computed();

protected:
    bool event(QEvent* event) override;

private:
    static QCoro::Task<void> fetch(QPointer<TimelineCard> self, std::shared_ptr<CarService> service,
        MonthWindow month, CancellationToken cancel);
    void refetch();
    void display(std::vector<Entry> entries, QString problem);
    void restyle();

    std::shared_ptr<CarService> m_service;
    std::optional<MonthWindow> m_month;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QString m_locale;
    std::vector<Entry> m_entries;
    LatestFetch m_fetch;

    QLabel* m_status = nullptr;
    QListWidget* m_list = nullptr;
};
