#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>

#include "Foundation/Date.h"
#include "Foundation/HostSettings.h"
#include "History/MonthWindow.h"
#include "LatestFetch.h"
#include "NetworkModule.h"
#include "ReadingsLog/LogRows.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CarLink;
class CarService;
class ChargingScreen;
class Host;
class QDateEdit;
class QLabel;
class QScrollArea;
class ColumnsLayout;
class DrivesCard;
class SpendCard;
class StatementCard;
class TimelineCard;
class TrendsCard;

// The app's History place: a month picker over cards in one or two columns (charging sessions with
// the savings, the trends, the month's drives, then any cards added with addCard, the
// statement, what happened, spend).
// Every card follows the picker; computations run on worker threads and every server call
// of an earlier month or an earlier host is dropped when it answers.
class HistoryPlace : public QWidget {
    Q_OBJECT

public:
    explicit HistoryPlace(QWidget* parent = nullptr);

    // The host whose readings log and server the cards show; null clears them. The
    // service is shared so a call in flight keeps it alive after the app replaces it.
    void setHost(Host* host, ServerClient client);
    void setRates(const OwnerRates& rates);
    // The clock that decides the month under way, the owner's time zone and locale.
    void setClock(Clock now, QTimeZone zone, QString locale);
    // How the dashboard link opens, and where an export goes (asked of the owner; empty
    // cancels). Tests pass their own.
    void setOpenURL(std::function<void(const QUrl&)> openURL);
    void setAskSavePath(std::function<QString(const QString& suggestedName)> ask) { m_askSavePath = std::move(ask); }

    void setMonth(int year, int month);
    // Reads the month again: the log's newest rows, the server's answers and, for the month
    // under way, everything up to now. Runs each time the place is shown.
    void refresh();
    const MonthWindow& month() const { return m_month; }

    // Adds a card below the charging and savings card and above the statement, in the
    // order added. The card reads the month from monthChanged (or month()), the rows from
    // rowsChanged (or rows()) and the server from client(); the place owns it.
    void addCard(QWidget* card);
    // Scrolls the column so the card is in view.
    void showCard(QWidget* card);

    // The log's rows as last taken; empty until the log has read its file.
    const LogRows& rows() const { return m_rows; }
    const ServerClient& client() const { return m_client; }
    Host* host() const;
    const QTimeZone& zone() const { return m_zone; }
    const QString& locale() const { return m_locale; }

    QDateEdit* monthPicker() const { return m_picker; }
    ChargingScreen* charging() const { return m_charging; }
    TrendsCard* trends() const { return m_trends; }
    DrivesCard* drives() const { return m_drives; }
    StatementCard* statement() const { return m_statement; }
    TimelineCard* timeline() const { return m_timeline; }
    SpendCard* spend() const { return m_spend; }
    // The sentence of the last export: where it went, or why it failed.
    QString exportText() const;

signals:
    void monthChanged(int year, int month);
    // The readings log's rows were taken again (after a host change, the log's file read or
    // new rows).
    void rowsChanged();
    // A new host or server: cards that ask the server ask again.
    void hostChanged();
    // The owner asked, from the charging card, to set Home in Settings or to take where the
    // car charges now.
    void homeSettingsRequested();
    void useChargingPlaceRequested();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> fetchReceipts(
        QPointer<HistoryPlace> self, std::shared_ptr<CarLink> link, Date since, CancellationToken cancel);
    void refetchReceipts();
    void loadRows();
    void followCar();
    void followHome();
    void exportCharging();
    void exportStatement();
    void showExport(const QString& text);
    void restyle();
    void showRows();

    QPointer<Host> m_host;
    ServerClient m_client;
    Clock m_now = systemNow;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    QString m_locale;
    MonthWindow m_month;
    LogRows m_rows;
    std::function<QString(const QString&)> m_askSavePath;
    LatestFetch m_receipts;
    QTimer m_rowsLater; // new rows arrive in bursts: one computation per burst
    QMetaObject::Connection m_rowsWatch;
    QMetaObject::Connection m_loadWatch;
    QMetaObject::Connection m_unitsWatch;
    QMetaObject::Connection m_homeWatch;

    QDateEdit* m_picker = nullptr;
    QLabel* m_exportText = nullptr;
    QScrollArea* m_scroll = nullptr;
    ColumnsLayout* m_cards = nullptr;
    int m_addedCards = 0;
    ChargingScreen* m_charging = nullptr;
    TrendsCard* m_trends = nullptr;
    DrivesCard* m_drives = nullptr;
    StatementCard* m_statement = nullptr;
    TimelineCard* m_timeline = nullptr;
    SpendCard* m_spend = nullptr;
};
