#pragma once

#include "Foundation/Date.h"
#include "History/SavingsMonth.h"
#include "History/SessionPrice.h"
#include "ReadingsLog/LogRows.h"
#include "Records/SuperchargerSession.h"

#include <QTimeZone>

#include <optional>
#include <vector>

// One calendar month of charging as the History screen shows it, put together from the
// kit's ledger and savings. Pure: runs on a worker thread.
struct ChargingMonth {
    struct Input {
        LogRows rows;
        std::optional<double> homeUsdPerKwh;
        QString currency = QStringLiteral("USD"); // of the home rate and the gas price
        std::optional<double> usdPerGallon;
        std::optional<double> mpg;
        std::vector<SuperchargerSession> receipts;
        bool receiptsReady = false;
        // Whether the owner has set Home; it changes what an unplaced session's reason says.
        bool homeSet = false;
        int year = 2026;
        int month = 1; // 1..12
        Date now;
        QTimeZone zone = QTimeZone::utc();
    };

    Date monthStart;
    Date monthEnd; // the next month's start
    // The sessions that started in the month, oldest first, with their prices.
    std::vector<PricedSession> sessions;
    // Receipts of the month that match no session in the log.
    std::vector<SuperchargerSession> unmatchedReceipts;
    // The 30 days up to the month's end (or now, for the month under way).
    SavingsMonth::Outcome savings;
    // Home charging the log cannot place: the month's sessions that are neither fast nor
    // known to be at home or away, and whether such a session keeps the savings away.
    int unplacedSessions = 0;
    bool savingsUnplaced = false;

    static ChargingMonth compute(const Input& in);
};
