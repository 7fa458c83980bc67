#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QPointer>
#include <QWidget>

#include "Foundation/HostSettings.h"
#include "Foundation/Result.h"
#include "History/MonthWindow.h"
#include "History/Statement.h"
#include "LatestFetch.h"
#include "Records/HistoryRecords.h"
#include "Stats/Units.h"

#include <QCoroTask>

#include <memory>
#include <optional>

class CarService;
class QGridLayout;
class QLabel;
class NimboButton;

// The month's statement: the server's drives and charges of the chosen month totalled by
// the kit, as `nimbo statement` totals them, and compared with a gas car at the owner's
// price and mileage, in the owner's currency. Exports as CSV.
class StatementCard : public QWidget {
    Q_OBJECT

public:
    explicit StatementCard(QWidget* parent = nullptr);

    // Each of these fetches the month again; an answer for an earlier request is dropped.
    void setService(std::shared_ptr<CarService> service);
    void setRates(const OwnerRates& rates);
    // The units distances and speeds are shown in: the car's.
    void setUnits(const Units& units);
    void setMonth(const MonthWindow& month);
    void setLocale(QString locale);

    const std::optional<MonthStatement>& statement() const { return m_statement; }
    // Why there is no statement (a sentence), or empty.
    QString problem() const;
    // What the card shows, line by line, as the owner reads it.
    QStringList lines() const;

    // The statement as CSV: a header line and one line of plain numbers.
    // Gas in the kit's units, per gallon and MPG, whatever form the owner gave.
    static QByteArray csv(const MonthStatement& statement, double perGallon, double mpg);
    // Writes the shown statement; a failed write says why.
    Result<Done> exportCsv(const QString& path) const;

signals:
    // A fetch finished (with a statement or a problem) and is on screen.
    void computed();
    // The owner asked to export: the shell asks where and calls exportCsv.
    void exportRequested();

protected:
    bool event(QEvent* event) override;

private:
    static QCoro::Task<void> fetch(QPointer<StatementCard> self, std::shared_ptr<CarService> service, MonthWindow month,
        Statement::Pricing pricing, CancellationToken cancel);
    void refetch();
    void display(std::optional<MonthStatement> statement, QString problem);
    void restyle();

    std::shared_ptr<CarService> m_service;
    Units m_units = Units::defaults();
    OwnerRates m_rates;
    std::optional<MonthWindow> m_month;
    QString m_locale;
    std::optional<MonthStatement> m_statement;
    LatestFetch m_fetch;

    QLabel* m_title = nullptr;
    QLabel* m_status = nullptr;
    QGridLayout* m_grid = nullptr;
    QList<QLabel*> m_names;
    QList<QLabel*> m_values;
    NimboButton* m_export = nullptr;
};
