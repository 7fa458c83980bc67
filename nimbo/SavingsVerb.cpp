// nimbo savings: what driving electric saved against a gas car since a given time.
#include "ReadingsVerb.h"

#include "History/Ledger.h"
#include "History/Money.h"
#include "History/SavingsMonth.h"

#include <QTextStream>

// Builds sessions from the log and hands them to SavingsMonth, which answers with an amount or
// with a text saying why there is none. Both count as an answer, so the text form ends with 0
// either way.
int runSavings(const QStringList& args)
{
    ReadingsVerb verb(
        "savings", QStringLiteral("Works out what driving electric saved against a gas car since a time."));
    verb.option(
        QStringLiteral("since"), QStringLiteral("Start of the window, seconds since 1970."), QStringLiteral("SECONDS"));
    verb.option(
        QStringLiteral("home-rate"), QStringLiteral("Your home electricity price, USD per kWh."), QStringLiteral("R"));
    verb.option(
        QStringLiteral("mpg"), QStringLiteral("Miles per gallon of the gas car to compare with."), QStringLiteral("M"));
    verb.option(QStringLiteral("gas-price"), QStringLiteral("Gas price, USD per gallon."), QStringLiteral("P"));
    verb.option(QStringLiteral("receipts"),
        QStringLiteral("Supercharger receipts (JSON array); without it they count as not fetched yet."),
        QStringLiteral("FILE"));
    if (auto exit = verb.parse(args))
        return *exit;
    // These four are dereferenced below without a check of their own, which relies on readInputs()
    // giving false once number() has told a problem.
    const auto since = verb.number(QStringLiteral("since"), true);
    const auto rate = verb.number(QStringLiteral("home-rate"), true);
    const auto mpg = verb.number(QStringLiteral("mpg"), true);
    const auto gasPrice = verb.number(QStringLiteral("gas-price"), true);
    if (!verb.readInputs(true))
        return verb.exitCode();
    const LogRows& rows = verb.rows();
    const auto& receipts = verb.receipts();

    const auto sessions = Ledger::sessions(rows);
    const int unmatched = int(Ledger::unmatched(receipts, sessions).size());
    // Without --receipts the list is empty, just as for an owner who has none; this flag tells the
    // two cases apart.
    const bool fetched = verb.isSet(QStringLiteral("receipts"));
    const auto outcome = SavingsMonth::evaluate(
        sessions, unmatched, fetched, rows, Date::fromUnixSeconds(*since), *rate, *mpg, *gasPrice);

    // Null when nothing was saved to report. The code below then takes Unavailable with std::get,
    // which would throw for a third alternative, so a new kind of outcome needs its own branch.
    const auto* saved = std::get_if<SavingsMonth::Saved>(&outcome);
    if (verb.json()) {
        if (saved)
            return verb.printJson(JSONTree::object({ { "outcome", "saved" }, { "usd", saved->usd } }));
        return verb.printJson(JSONTree::object(
            { { "outcome", "unavailable" }, { "text", std::get<SavingsMonth::Unavailable>(outcome).text } }));
    }
    QTextStream out(stdout);
    if (saved)
        out << "Saved " << Money::format(saved->usd, QStringLiteral("USD"), verb.locale()) << " against gas.\n";
    else
        out << std::get<SavingsMonth::Unavailable>(outcome).text << '\n';
    return 0;
}
