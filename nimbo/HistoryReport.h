#pragma once

// Everything `nimbo history` shows, gathered once and printed as text or JSON; the demo
// prints the same report.

#include "Foundation/Date.h"
#include "Foundation/HostSettings.h"
#include "Foundation/JSONTree.h"
#include "History/MonthWindow.h"
#include "History/SavingsMonth.h"
#include "History/SessionPrice.h"
#include "History/SoftwareHistory.h"
#include "History/Trends.h"
#include "Records/HistoryRecords.h"
#include "Records/SuperchargerSession.h"

#include <QCoroTask>
#include <QString>
#include <QTextStream>
#include <QTimeZone>

#include <optional>
#include <span>
#include <variant>
#include <vector>

class CarLink;
class CarService;
class HostSettings;
class LogRows;

struct HistoryReport {
    // The owner's numbers; each may be unset.
    using Rates = OwnerRates;

    QString month; // "2026-12", the calendar month of `now`
    Date monthStart;
    Date now;
    // The owner's days: trends are by local day, and so are the dates printed.
    QTimeZone zone = QTimeZone::utc();
    QString locale;
    Rates rates;
    // This month's charging sessions with their prices.
    std::vector<PricedSession> sessions;
    std::vector<SuperchargerSession> unmatchedReceipts;
    // Why the receipts are missing, when they could not be fetched.
    std::optional<QString> receiptsProblem;
    // The last 30 days.
    SavingsMonth::Outcome savings;
    std::vector<Trends::TirePoint> tires;
    std::optional<Trends::TireAlert> tireAlert;
    std::vector<Trends::RangePoint> range;
    std::vector<SoftwareHistory::Installed> software;
    // This month's statement from the server's drives and charges, or why there is none.
    std::variant<MonthStatement, QString> statement;
    // A call to the server failed: the report is incomplete.
    bool serverFailed = false;

    static constexpr int days = MonthWindow::savingsDays;

    // Computes the report from the log's rows at `now`; `server` (may be null) supplies
    // the receipts, drives and charges.
    static QCoro::Task<HistoryReport> gather(
        LogRows rows, Rates rates, CarLink* link, CarService* service, Date now, QTimeZone zone, QString locale);

    void printText(QTextStream& out) const;
    JSONTree json() const;
};
