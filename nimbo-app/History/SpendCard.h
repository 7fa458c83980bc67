#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "Foundation/Date.h"
#include "Foundation/Result.h"
#include "LatestFetch.h"
#include "Records/AccountRecords.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CarService;
class Host;
class NimboButton;
class QGridLayout;
class QLabel;

// What Nimbo cost this month at a glance: the server's spend on the car maker's API by
// kind, the wakes it counted against their daily and monthly caps, this computer's own
// wake budget, and beside them the billing state and whether telemetry fits the budget.
class SpendCard : public QWidget {
    Q_OBJECT

public:
    explicit SpendCard(QWidget* parent = nullptr);

    // The spend, wakes and billing state follow the host; the telemetry check asks the service.
    void setHost(Host* host, std::shared_ptr<CarService> service);
    void setClock(Clock now, QString locale);
    void setOpenURL(std::function<void(const QUrl&)> openURL) { m_openURL = std::move(openURL); }

    // Asks the server again whether telemetry fits the budget.
    void checkTelemetry();

    // The card's texts, for a reader of the screen and for tests.
    QString spendText() const;
    // A kind of spend as the owner reads it.
    static QString kindLabel(const QString& kind);
    QStringList kindLines() const;
    QString wakesText() const;
    QString localWakesText() const;
    QString billingText() const;
    QString telemetryText() const;
    // The page the dashboard button opens, while the car maker's side needs the owner.
    std::optional<QUrl> dashboardLink() const { return m_dashboard; }
    NimboButton* dashboardButton() const { return m_dashboardButton; }

signals:
    void telemetryChecked();

protected:
    bool event(QEvent* event) override;

private:
    static QCoro::Task<void> preflight(
        QPointer<SpendCard> self, std::shared_ptr<CarService> service, CancellationToken cancel);
    void refresh();
    void showTelemetry(std::optional<PreflightResult> result, QString problem);
    void updateDashboard();
    void restyle();

    QPointer<Host> m_host;
    std::shared_ptr<CarService> m_service;
    Clock m_now = systemNow;
    QString m_locale;
    std::function<void(const QUrl&)> m_openURL;
    std::optional<PreflightResult> m_preflight;
    std::optional<QUrl> m_dashboard;
    LatestFetch m_fetch;
    QList<QMetaObject::Connection> m_watches;

    QLabel* m_spend = nullptr;
    QLabel* m_spendDetail = nullptr;
    QGridLayout* m_kinds = nullptr;
    QList<QLabel*> m_kindLabels;
    QLabel* m_wakes = nullptr;
    QLabel* m_localWakes = nullptr;
    QLabel* m_billing = nullptr;
    QLabel* m_telemetry = nullptr;
    NimboButton* m_check = nullptr;
    NimboButton* m_dashboardButton = nullptr;
};
