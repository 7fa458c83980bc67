#include "ChargingMonth.h"

#include "History/Ledger.h"
#include "History/MonthWindow.h"
#include "History/Receipt.h"

#include <algorithm>

ChargingMonth ChargingMonth::compute(const Input& in)
{
    ChargingMonth out;
    const MonthWindow window = MonthWindow::of(in.year, in.month, in.now, in.zone);
    out.monthStart = window.start;
    out.monthEnd = window.end;
    const Date until = window.until;
    const LogRows rows = in.rows.before(until);

    const std::vector<ChargeSession> all = Ledger::sessions(rows);
    const Date since = window.savingsSince;
    std::vector<ChargeSession> month, inWindow;
    for (const ChargeSession& s : all) {
        if (!(s.start < out.monthStart))
            month.push_back(s);
        if (!(s.end < since))
            inWindow.push_back(s);
    }
    out.sessions = Ledger::price(month, in.homeUsdPerKwh, in.receipts, in.currency);
    const auto unplaced = [](const ChargeSession& s) { return !s.fast && !s.atHome; };
    for (PricedSession& p : out.sessions) {
        if (!unplaced(p.session) || !std::holds_alternative<SessionPrice::Unpriced>(p.price.value))
            continue;
        ++out.unplacedSessions;
        // A row keeps whether the car was at home, not where it was: setting Home later
        // cannot place what was logged before.
        if (in.homeSet)
            p.price = SessionPrice::unpriced(QStringLiteral("Logged before Home was set, so its place is unknown"));
    }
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
    const int unmatchedInWindow = int(Ledger::unmatched(receiptsIn(since, until), inWindow).size());
    out.savings = SavingsMonth::evaluate(inWindow, unmatchedInWindow, in.receiptsReady, rows, since,
        in.homeUsdPerKwh.value_or(0), in.mpg.value_or(0), in.usdPerGallon.value_or(0));
    // The kit's "away" answer is untrue when nothing was away, only unplaced.
    const auto* missing = std::get_if<SavingsMonth::Unavailable>(&out.savings);
    out.savingsUnplaced = missing && missing->text == u"Charging away from home is in this window"
        && unmatchedInWindow == 0 && std::any_of(inWindow.begin(), inWindow.end(), unplaced)
        && std::none_of(inWindow.begin(), inWindow.end(),
            [](const ChargeSession& s) { return s.fast || s.atHome == std::optional(false); });
    return out;
}
