#pragma once

#include "LatestFetch.h"

#include "ChargingMonth.h"
#include "Foundation/Result.h"

#include <QTimer>
#include <QWidget>

#include <optional>

class ChargingSessionsModel;
class QDateEdit;
class QLabel;
class QTableView;
class Readout;
class NimboButton;

// The History place's charging card: a month picker, the month's sessions as a table,
// the receipts that match no session and the savings card. The month is computed on a
// worker thread; the window stays responsive meanwhile. Until the rows are in and while a
// month is worked out, the card says it is reading the log; a month on screen stays while
// the same month is worked out again, any other is taken off first.
class ChargingScreen : public QWidget {
    Q_OBJECT

public:
    explicit ChargingScreen(QWidget* parent = nullptr);

    // What the month is computed from; each call recomputes. Nothing is computed before the
    // first call.
    void setRows(LogRows rows);
    // The rows are on their way (the log is being read): nothing is computed until they come.
    void clearRows();
    // The home rate and the gas price are in currency; the savings are shown in it.
    void setRates(std::optional<double> homeUsdPerKwh, std::optional<double> usdPerGallon, std::optional<double> mpg,
        QString currency = QStringLiteral("USD"));
    // The fast-charging receipts once fetched; until then the savings wait on them.
    // `problem` is the sentence of a failed fetch.
    void setReceipts(std::vector<SuperchargerSession> receipts, std::optional<QString> problem = std::nullopt);
    // A fetch of the receipts is on its way: the savings wait for it.
    void clearReceipts();
    void setClock(Date now, QTimeZone zone, QString locale);
    void setMonth(int year, int month);
    // Whether the owner has set Home, and where the car charges now when that is not at a
    // fast charger: the place offered as Home while none is set.
    void setHome(bool set);
    void setChargingPlace(bool known);

    ChargingSessionsModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QDateEdit* monthPicker() const { return m_picker; }
    // The savings card's text: the amount, or the kit's reason word for word.
    QString savingsText() const;
    QString receiptsText() const;
    QString statusText() const;
    // What keeps sessions and savings unpriced for want of Home, with its fix; empty when
    // nothing does.
    QString homeText() const;
    NimboButton* homeSettingsButton() const { return m_homeSettings; }
    NimboButton* useChargingPlaceButton() const { return m_useChargingPlace; }
    // The last computed month, once there is one.
    const std::optional<ChargingMonth>& shown() const { return m_shown; }

    // Writes the shown sessions as CSV; a failed write says why.
    Result<Done> exportCsv(const QString& path) const;

signals:
    // A computation finished and its month is on screen.
    void computed();
    // The owner asked to export: the shell asks where and calls exportCsv.
    void exportRequested();
    // The owner asked to set Home in Settings, or to take where the car charges now.
    void homeSettingsRequested();
    void useChargingPlaceRequested();

protected:
    bool event(QEvent* event) override;

private:
    void recompute();
    void start();
    void display(ChargingMonth month);
    // Shows or takes off the table, the receipts and the savings of the month on screen.
    void showMonth(bool shown);
    void showHome(const ChargingMonth& month);
    void restyle();

    ChargingMonth::Input m_input;
    bool m_rowsIn = false;
    bool m_chargingPlace = false;
    QString m_locale;
    std::optional<QString> m_receiptsProblem;
    std::optional<ChargingMonth> m_shown;
    LatestFetch m_latest;
    QTimer m_startLater;

    QDateEdit* m_picker = nullptr;
    ChargingSessionsModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    Readout* m_status = nullptr;
    QLabel* m_receipts = nullptr;
    QWidget* m_home = nullptr;
    QLabel* m_homeText = nullptr;
    NimboButton* m_homeSettings = nullptr;
    NimboButton* m_useChargingPlace = nullptr;
    QLabel* m_savingsFigure = nullptr;
    QLabel* m_savingsText = nullptr;
    NimboButton* m_export = nullptr;
};
