/*
 * Builds the history report and prints it as text or JSON. gather turns the log's rows into
 * charging sessions, prices them with the owner's rates and the server's receipts, adds savings
 * and trends, and ends with the month's statement from the server's drives and charges. A missing
 * rate, server or answer does not stop it: receipts, savings and statement can each carry a
 * sentence saying why they are absent. printText and json read the finished report and ask the
 * server nothing, so both show the same results.
 */
#include "HistoryReport.h"

#include "Foundation/TerminalText.h"
#include "Foundation/WholeNumber.h"
#include "History/Ledger.h"
#include "History/MonthWindow.h"
#include "History/Statement.h"
#include "ReadingsLog/LogRows.h"
#include "Records/CarLink.h"
#include "Records/CarService.h"
#include "StatementText.h"
#include "Stats/Units.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

// Gives 16 characters, such as "2026-12-05 18:30". printText cuts off the first 11 to get the bare
// time, so the format and that cut must change together.
QString localTime(Date d, const QTimeZone& zone)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(std::round(d.unixMillis())), zone)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The zone decides the date: 23:30 UTC on the 5th is already the 6th in a zone one hour ahead.
QString day(Date d, const QTimeZone& zone)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(std::round(d.unixMillis())), zone)
        .toString(QStringLiteral("yyyy-MM-dd"));
}

JSONTree seconds(Date d)
{
    return JSONTree(d.unixSeconds());
}

// Uses the names `nimbo settings set` takes, so the sentence can be followed as it stands: with
// only the home rate set it gives "gasPrice, mpg". Its caller asks only when at least one rate is
// unset, so the result is not empty there.
QString missingRates(const HistoryReport::Rates& r)
{
    QStringList missing;
    if (!r.homeRatePerKwh)
        missing << QStringLiteral("homeRate");
    if (!r.gasPrice)
        missing << QStringLiteral("gasPrice");
    if (!r.consumption)
        missing << QStringLiteral("mpg");
    return missing.join(QStringLiteral(", "));
}

} // namespace

// The rows are taken by value and so live in the coroutine across its suspensions. `link` and
// `service` are plain pointers: the caller must keep what they point to alive until the task is
// done. Each may be null, and each is checked on its own.
QCoro::Task<HistoryReport> HistoryReport::gather(
    LogRows rows, Rates rates, CarLink* link, CarService* service, Date now, QTimeZone zone, QString locale)
{
    HistoryReport r;
    r.now = now;
    r.zone = zone;
    r.rates = rates;
    r.locale = locale;
    const MonthWindow covered = MonthWindow::containing(now, zone);
    r.month = covered.label;
    r.monthStart = covered.start;
    const Date since = covered.savingsSince;
    // One fetch has to serve both the month's list and the savings. On 5 December the month starts
    // on the 1st but 30 days reach back into November, so the earlier of the two dates is asked
    // for.
    const Date earliest = std::min(since, r.monthStart);

    std::vector<SuperchargerSession> receipts;
    if (link) {
        auto fetched = co_await link->chargingHistory(earliest);
        if (fetched) {
            receipts = std::move(*fetched);
        } else {
            // The receipts stay empty and the report goes on without them. This counts as a server
            // failure; having no server, below, does not, so that `nimbo history` can still end
            // with status 0.
            r.receiptsProblem = fetched.error().message();
            r.serverFailed = true;
        }
    } else {
        r.receiptsProblem = QStringLiteral("No server is set, so fast-charging receipts are missing.");
    }

    // Sessions are built from the whole log before they are filtered by date, so one that spans
    // the start of the month keeps its true start and end.
    const std::vector<ChargeSession> all = Ledger::sessions(rows);
    std::vector<ChargeSession> month, window;
    for (const ChargeSession& s : all) {
        // The month goes by the start: a charge from 30 November 22:00 to 1 December 02:00 is not
        // in December's list, yet on 5 December it counts in the savings window because of its
        // end.
        if (s.start >= r.monthStart)
            month.push_back(s);
        // A session belongs to the savings window by its end, as the savings count it.
        if (!(s.end < since))
            window.push_back(s);
    }
    r.sessions = Ledger::price(month, rates.homeRatePerKwh, receipts, rates.currency);
    // Compared with the sessions of the whole log, not just this month's: the receipts may reach
    // back before the month, and those would otherwise look unmatched.
    r.unmatchedReceipts = Ledger::unmatched(receipts, all);
    if (rates.homeRatePerKwh && rates.gasPrice && rates.consumption) {
        // Counted again against the window's sessions, since the savings are worked out from
        // those. The flag after it tells evaluate whether the receipts could be had, because an
        // empty list alone could also mean that there was no fast charging.
        const int unmatched = int(Ledger::unmatched(receipts, window).size());
        r.savings = SavingsMonth::evaluate(window, unmatched, !r.receiptsProblem, rows, since, *rates.homeRatePerKwh,
            rates.consumption->mpg(), rates.gasPrice->perGallon());
    } else {
        r.savings = SavingsMonth::Unavailable {
            QStringLiteral("Set %1 with `nimbo settings set` to see the savings.").arg(missingRates(rates))
        };
    }
    r.tires = Trends::tires(rows, days, now, zone);
    // back() must not be called on an empty list. The alert is judged on the last point alone, not
    // on the whole trend.
    r.tireAlert = r.tires.empty() ? std::nullopt : Trends::tireAlert(r.tires.back().tires);
    r.range = Trends::rangeAt100(rows, days, now, zone);
    r.software = SoftwareHistory::installed(rows);

    // The checks run from the most basic need to the most special, and the first one unmet gives
    // the sentence shown. Without a home rate, USD passes the third check while EUR stops there.
    if (!service) {
        r.statement = QStringLiteral("No server is set, so there are no drives and charges to total.");
    } else if (!rates.gasPrice || !rates.consumption) {
        r.statement = QStringLiteral("Set gasPrice and mpg with `nimbo settings set` to see the statement.");
    } else if (rates.currency != u"USD" && !rates.homeRatePerKwh) {
        // The server prices in USD; in any other money the home charging is priced at the owner's rate.
        r.statement
            = QStringLiteral("Set homeRate with `nimbo settings set` to see the statement in %1.").arg(rates.currency);
    } else {
        // Both answers are awaited before either is looked at, so charges are asked for even when
        // drives failed. If both fail, the statement shows the drives' error.
        auto drives = co_await service->drives(covered.start, covered.until);
        auto charges = co_await service->charges(covered.start, covered.until);
        if (!drives)
            r.statement = drives.error().message();
        else if (!charges)
            r.statement = charges.error().message();
        else
            r.statement = Statement::compute(r.month, *drives, *charges,
                { rates.gasPrice->perGallon(), rates.consumption->mpg(), rates.currency, rates.homeRatePerKwh });
        // Keeps a failure already noted for the receipts: two good answers here must not clear it.
        r.serverFailed = r.serverFailed || !drives || !charges;
    }
    co_return r;
}

// Prints the sections in a fixed order, and an empty one still gets its heading and a line saying
// so.
void HistoryReport::printText(QTextStream& out) const
{
    out << "Charging sessions in " << month << '\n';
    if (sessions.empty())
        out << "  none\n";
    for (const PricedSession& p : sessions) {
        const ChargeSession& s = p.session;
        // The end is shown as a time without its date, so a charge past midnight reads like
        // "2026-12-05 23:10 to 02:40".
        out << "  " << localTime(s.start, zone) << " to " << localTime(s.end, zone).mid(11) << "  "
            << QString::number(s.kwh, 'f', 1) << " kWh  " << (s.fast ? "fast " : "") << p.price.label(locale);
        if (const auto* unpriced = std::get_if<SessionPrice::Unpriced>(&p.price.value))
            out << " (" << unpriced->reason << ')';
        if (s.open)
            out << "  still charging";
        out << '\n';
    }
    if (!unmatchedReceipts.empty())
        out << "  " << unmatchedReceipts.size()
            << (unmatchedReceipts.size() == 1 ? " fast-charging receipt matches" : " fast-charging receipts match")
            << " no session in the log\n";
    // The problem may be an error from the server call, so it is escaped before it reaches the
    // terminal.
    if (receiptsProblem)
        out << "  " << TerminalText::escaped(*receiptsProblem) << '\n';

    out << "\nSavings against gas, last " << days << " days\n  ";
    // The sign picks the word and fabs drops it from the amount: -12.5 prints as "cost" with 12.5,
    // while exactly 0 counts as "saved".
    if (const auto* saved = std::get_if<SavingsMonth::Saved>(&savings))
        out << (saved->usd < 0 ? "cost " : "saved ") << StatementText::money(std::fabs(saved->usd), rates.currency)
            << '\n';
    else
        out << std::get<SavingsMonth::Unavailable>(savings).text << '\n';

    out << "\nTyres (bar), last " << days << " days\n";
    if (tires.empty())
        out << "  no pressures in the log\n";
    for (const Trends::TirePoint& t : tires)
        out << "  " << day(t.day, zone) << "  FL " << QString::number(t.tires.fl, 'f', 2) << "  FR "
            << QString::number(t.tires.fr, 'f', 2) << "  RL " << QString::number(t.tires.rl, 'f', 2) << "  RR "
            << QString::number(t.tires.rr, 'f', 2) << '\n';
    // The table above is in bar, but the alert's difference is in psi.
    if (tireAlert)
        out << "  Alert: " << tireAlert->wheel << " is " << QString::number(tireAlert->psiBelowOthers, 'f', 1)
            << " psi below the others\n";

    out << "\nRange on a full battery, last " << days << " days\n";
    if (range.empty())
        out << "  no estimates in the log\n";
    for (const Trends::RangePoint& p : range)
        out << "  " << day(p.day, zone) << "  " << Units::defaults().formatDistance(p.estimateAt100Mi, 0, QLocale::c())
            << '\n';

    out << "\nSoftware\n";
    if (software.empty())
        out << "  no versions in the log\n";
    for (const SoftwareHistory::Installed& v : software)
        out << "  " << TerminalText::escaped(v.version, 100) << "  first seen " << localTime(v.firstSeen, zone) << '\n';

    out << '\n';
    // Both rates can be dereferenced here because gather computes a MonthStatement only after
    // finding gasPrice and consumption set; otherwise it stores a sentence.
    if (const auto* s = std::get_if<MonthStatement>(&statement))
        StatementText::print(out, *s, *rates.gasPrice, *rates.consumption);
    else
        out << "Statement for " << month << "\n  " << std::get<QString>(statement) << '\n';
}

// Times are seconds since 1970 and measures are plain numbers, but a session's price is the same
// localized label the text shows. Readers must expect keys that come and go: "unpriced",
// "tireAlert" and "receiptsProblem" appear only when there is something to say.
JSONTree HistoryReport::json() const
{
    JSONTree::Array sessionList;
    for (const PricedSession& p : sessions) {
        const ChargeSession& s = p.session;
        JSONTree::Object o { { "start", seconds(s.start) }, { "end", seconds(s.end) }, { "kwh", s.kwh },
            { "fast", s.fast }, { "open", s.open }, { "price", p.price.label(locale) } };
        if (const auto* unpriced = std::get_if<SessionPrice::Unpriced>(&p.price.value))
            o.emplace_back("unpriced", unpriced->reason);
        sessionList.push_back(JSONTree(std::move(o)));
    }
    // Holds exactly one key, "usd" or "unavailable", so a reader can tell savings of 0 from
    // savings that could not be worked out.
    JSONTree::Object savingsTree;
    if (const auto* saved = std::get_if<SavingsMonth::Saved>(&savings))
        savingsTree.emplace_back("usd", saved->usd);
    else
        savingsTree.emplace_back("unavailable", std::get<SavingsMonth::Unavailable>(savings).text);
    JSONTree::Array tireList;
    for (const Trends::TirePoint& t : tires)
        tireList.push_back(JSONTree::object({ { "day", seconds(t.day) },
            { "tires",
                JSONTree::object(
                    { { "fl", t.tires.fl }, { "fr", t.tires.fr }, { "rl", t.tires.rl }, { "rr", t.tires.rr } }) } }));
    JSONTree::Array rangeList;
    for (const Trends::RangePoint& p : range)
        rangeList.push_back(JSONTree::object({ { "day", seconds(p.day) }, { "estimateAt100Mi", p.estimateAt100Mi } }));
    JSONTree::Array softwareList;
    for (const SoftwareHistory::Installed& v : software)
        softwareList.push_back(JSONTree::object({ { "version", v.version }, { "firstSeen", seconds(v.firstSeen) } }));

    // Unmatched receipts are given as a count, not as a list.
    JSONTree::Object out { { "month", month }, { "now", seconds(now) },
        { "sessions", JSONTree(std::move(sessionList)) }, { "unmatchedReceipts", double(unmatchedReceipts.size()) },
        { "savings", JSONTree(std::move(savingsTree)) }, { "tires", JSONTree(std::move(tireList)) },
        { "range", JSONTree(std::move(rangeList)) }, { "software", JSONTree(std::move(softwareList)) } };
    if (tireAlert)
        out.emplace_back("tireAlert",
            JSONTree::object({ { "wheel", tireAlert->wheel }, { "psiBelowOthers", tireAlert->psiBelowOthers } }));
    if (receiptsProblem)
        out.emplace_back("receiptsProblem", *receiptsProblem);
    // The key itself tells the two cases apart: "statement" is a tree, "statementProblem" a
    // sentence.
    if (const auto* s = std::get_if<MonthStatement>(&statement))
        out.emplace_back("statement", Json::encodeValue(*s));
    else
        out.emplace_back("statementProblem", std::get<QString>(statement));
    return JSONTree(std::move(out));
}
