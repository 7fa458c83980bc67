// nimbo sessions: the charging sessions in a readings file, each with its price.
#include "ReadingsVerb.h"

#include "Foundation/TerminalText.h"
#include "Foundation/WholeNumber.h"
#include "History/Ledger.h"

#include <QDateTime>
#include <QTextStream>

namespace {

// `kind` tells a script which other keys to expect, and `label` follows for each kind. The last
// branch takes Unpriced with std::get, which throws for anything else, so a new kind of price
// needs a branch before it.
JSONTree priceJson(const SessionPrice& price, const QString& locale)
{
    JSONTree::Object out;
    if (const auto* home = std::get_if<SessionPrice::Home>(&price.value)) {
        out = { { "kind", "home" }, { "usd", home->amount }, { "ratePerKwh", home->ratePerKwh } };
    } else if (const auto* receipt = std::get_if<SessionPrice::Supercharger>(&price.value)) {
        out = { { "kind", "supercharger" }, { "total", receipt->total }, { "currency", receipt->currency } };
        // A receipt without a site leaves the key out instead of writing null.
        if (receipt->site)
            out.emplace_back("site", *receipt->site);
    } else {
        out = { { "kind", "unpriced" }, { "reason", std::get<SessionPrice::Unpriced>(price.value).reason } };
    }
    out.emplace_back("label", price.label(locale));
    return JSONTree(std::move(out));
}

// Measurements that may be unknown are left out when they are, so a missing `atHome` means unknown
// while false means known to be away. `fast` and `open` are written for every session.
JSONTree sessionJson(const PricedSession& priced, const QString& locale)
{
    const ChargeSession& s = priced.session;
    JSONTree::Object out { { "start", unixTime(s.start) }, { "end", unixTime(s.end) }, { "kwh", s.kwh } };
    if (s.startSoc)
        out.emplace_back("startSoc", *s.startSoc);
    if (s.endSoc)
        out.emplace_back("endSoc", *s.endSoc);
    out.emplace_back("fast", s.fast);
    if (s.atHome)
        out.emplace_back("atHome", *s.atHome);
    if (s.peakKw)
        out.emplace_back("peakKw", *s.peakKw);
    out.emplace_back("open", s.open);
    out.emplace_back("price", priceJson(priced.price, locale));
    return JSONTree(std::move(out));
}

// Shown in the machine's own time zone, unlike the JSON form's seconds. With a four-digit year the
// text has 16 characters, and runSessions() relies on that layout when it cuts the date off.
QString localTime(Date d)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(d.unixMillis()))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

int runSessions(const QStringList& args)
{
    ReadingsVerb verb(
        "sessions", QStringLiteral("Lists the charging sessions in a readings file, each with its price."));
    verb.option(
        QStringLiteral("home-rate"), QStringLiteral("Your home electricity price."), QStringLiteral("USD_PER_KWH"));
    verb.option(QStringLiteral("receipts"),
        QStringLiteral("Supercharger receipts: a JSON array, as the server's charging history."),
        QStringLiteral("FILE"));
    if (auto exit = verb.parse(args))
        return *exit;
    // Optional here: without --home-rate an empty rate goes on to Ledger::price().
    const auto rate = verb.number(QStringLiteral("home-rate"), false);
    if (!verb.readInputs(true))
        return verb.exitCode();
    const LogRows& rows = verb.rows();
    const auto& receipts = verb.receipts();

    // One list of sessions serves both calls below, so the prices and the unmatched receipts speak
    // of the same set.
    const auto sessions = Ledger::sessions(rows);
    const auto priced = Ledger::price(sessions, rate, receipts);
    const auto unmatched = Ledger::unmatched(receipts, sessions);
    const QString locale = verb.locale();

    if (verb.json()) {
        JSONTree::Array list;
        for (const auto& p : priced)
            list.push_back(sessionJson(p, locale));
        JSONTree::Array ids;
        // The JSON number is built from a double, which holds whole numbers exactly up to 2^53.
        for (const auto& r : unmatched)
            ids.emplace_back(double(r.sessionId.value));
        JSONTree::Object out;
        out.emplace_back("sessions", JSONTree(std::move(list)));
        out.emplace_back("unmatched", JSONTree(std::move(ids)));
        return verb.printJson(JSONTree(std::move(out)));
    }

    QTextStream out(stdout);
    // No early return here, since receipts that match no session may still have to be listed
    // below.
    if (priced.empty())
        out << "No charging sessions in " << verb.logPath() << ".\n";
    for (const auto& p : priced) {
        const ChargeSession& s = p.session;
        // The order matters: a fast charger is named as such whatever `atHome` says, and `atHome`
        // is dereferenced only once it is known to be set.
        const QString place = s.fast ? QStringLiteral("fast charger")
            : !s.atHome              ? QStringLiteral("place unknown")
            : *s.atHome              ? QStringLiteral("home")
                                     : QStringLiteral("away");
        // mid(11) drops the date and the space, so an end of "2026-11-03 18:05" prints as "18:05".
        // A session that runs past midnight therefore shows only its starting date.
        out << localTime(s.start) << " to " << localTime(s.end).mid(11) << "  " << QString::number(s.kwh, 'f', 1)
            << " kWh  " << place << "  " << TerminalText::escaped(p.price.label(locale));
        if (const auto* unpriced = std::get_if<SessionPrice::Unpriced>(&p.price.value))
            out << "  (" << unpriced->reason << ')';
        if (s.open)
            out << "  still charging";
        out << '\n';
    }
    if (!unmatched.empty()) {
        QStringList ids;
        for (const auto& r : unmatched)
            ids << QString::number(r.sessionId.value);
        out << "Receipts that match no session: " << ids.join(QStringLiteral(", ")) << '\n';
    }
    return 0;
}
