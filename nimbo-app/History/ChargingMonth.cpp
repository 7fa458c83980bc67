#include "ChargingMonth.h"

#include "History/Ledger.h"
#include "History/Receipt.h"

#include <QDateTime>

#include <algorithm>

namespace {

Date startOf(int year, int month, const QTimeZone& zone)
{
    return Date::fromUnixMillis(double(QDateTime(QDate(year, month, 1), QTime(0, 0), zone).toMSecsSinceEpoch()));
}

} // namespace

ChargingMonth ChargingMonth::compute(const Input& in)
{
    ChargingMonth out;
    out.monthStart = startOf(in.year, in.month, in.zone);
    const QDate next = QDate(in.year, in.month, 1).addMonths(1);
    out.monthEnd = startOf(next.year(), next.month(), in.zone);

    // Everything after the month (or after now) is unknown to it: a past month looks as it did then.
    const Date until = std::min(out.monthEnd, in.now);
    std::vector<LogRow> rows;
    if (in.rows)
        std::copy_if(
            in.rows->begin(), in.rows->end(), std::back_inserter(rows), [&](const LogRow& r) { return r.at < until; });

    const std::vector<ChargeSession> all = Ledger::sessions(rows);
    const Date since = until - savingsDays * 86400.0;
    std::vector<ChargeSession> month, window;
    for (const ChargeSession& s : all) {
        if (!(s.start < out.monthStart))
            month.push_back(s);
        if (!(s.end < since))
            window.push_back(s);
    }
    out.sessions = Ledger::price(month, in.homeUsdPerKwh, in.receipts);
    // The receipts of a span, as the server hands them out; one whose date does not read
    // belongs to every span, as it can match no session.
    const auto receiptsIn = [&](Date from, Date to) {
        std::vector<SuperchargerSession> kept;
        for (const SuperchargerSession& r : in.receipts) {
            const auto start = Receipt::start(r);
            if (!start || (!(*start < from) && *start < to))
                kept.push_back(r);
        }
        return kept;
    };
    out.unmatchedReceipts = Ledger::unmatched(receiptsIn(out.monthStart, out.monthEnd), all);
    // A missing rate counts as none, which the kit answers with its settings sentence.
    out.savings = SavingsMonth::evaluate(window, int(Ledger::unmatched(receiptsIn(since, until), window).size()),
        in.receiptsReady, rows, since, in.homeUsdPerKwh.value_or(0), in.mpg.value_or(0), in.usdPerGallon.value_or(0));
    return out;
}
