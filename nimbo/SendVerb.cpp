/*
 * Turns a command line into one car command and waits for the server's record of it. runSend
 * checks the arguments and collects the parameters first, and builds the service only when they
 * hold. It then runs sendOne on the event loop, which sends through a store of its own, prints the
 * record and turns its state into exit status 0 or 1.
 */
#include "CarStore/CarStore.h"
#include "Client/LiveService.h"

#include "ServerVerbs.h"
#include "Foundation/JSONCodec.h"
#include "StoreVerbs.h"
#include <QNetworkAccessManager>

namespace {
// A value is read as JSON when it is one scalar (80, true, null, "80"), else taken as
// text, so `--param on=true` sends a boolean and `--param name=Home` a string.
JSONValue paramValue(const QString& text)
{
    // Text that is not valid JSON, such as Home, fails to decode and falls through to the text
    // case below.
    if (auto tree = JSONTree::decode(text.toUtf8()))
        if (auto value = Json::fromTree<JSONValue>(*tree))
            return *value;
    return JSONValue(text);
}

QCoro::Task<int> sendOne(
    std::shared_ptr<LiveService> service, QString command, CarStore::Params params, QString reason, bool json)
{
    // The store lives in the coroutine's frame, so it stays alive while send is awaited and can
    // still be asked for its error afterwards.
    CarStore store(service);
    const auto record = co_await store.send(command, std::move(params), reason);
    // A refused or failed record is printed too, on standard output, before the error goes to
    // standard error.
    if (record)
        StoreVerbs::printRecord(*record, json);
    // A record the car refused or failed comes with its error: the command did not happen.
    if (!record || record->state == CommandState::refused || record->state == CommandState::failed) {
        ServerVerbs::printError(
            QStringLiteral("send"), store.lastError().value_or(QStringLiteral("The command was not sent.")));
        co_return 1;
    }
    co_return 0;
}
} // namespace

int runSend(const QStringList& args)
{
    ServerVerbs::CommandLine line("send", QStringLiteral("COMMAND [--param KEY=VALUE ...] [--reason TEXT] [options]"),
        QStringLiteral("Sends a car command (such as door_lock, charge_start or set_charge_limit) as your own request "
                       "and prints the server's record of it. Nimbo never sends commands its safety policy blocks, "
                       "such as door_unlock."));
    line.parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("The Fleet API command name."));
    line.parser.addOption({ QStringLiteral("param"),
        QStringLiteral("A parameter of the command; VALUE is a number, true, false, null or text "
                       "(quote it as JSON, \"80\", to send digits as text). Repeatable."),
        QStringLiteral("KEY=VALUE") });
    line.parser.addOption({ QStringLiteral("reason"), QStringLiteral("Why you send it (default: \"Sent from nimbo\")."),
        QStringLiteral("TEXT") });
    if (auto exit = line.parse(args))
        return *exit;
    const QStringList given = line.parser.positionalArguments();
    if (given.isEmpty())
        return line.usageError(QStringLiteral("Missing the command to send."));
    if (given.size() > 1)
        return line.usageError(QStringLiteral("Unexpected argument \"%1\".").arg(given[1]));

    CarStore::Params params;
    for (const QString& pair : line.parser.values(QStringLiteral("param"))) {
        const qsizetype eq = pair.indexOf(u'=');
        // -1 means there is no equals sign and 0 means an empty key; both are refused. The first
        // sign splits the pair, so `note=a=b` gives the key note and the value a=b.
        if (eq <= 0)
            return line.usageError(QStringLiteral("--param \"%1\" is not KEY=VALUE.").arg(pair));
        const QString key = pair.left(eq);
        // Tested before the emplace, so a key reaches the command at most once and a repeat is an
        // error instead of a silent choice between two values.
        if (params.count(key))
            return line.usageError(QStringLiteral("--param %1 is given twice.").arg(key));
        params.emplace(key, paramValue(pair.mid(eq + 1)));
    }
    const QString reason = line.parser.isSet(QStringLiteral("reason")) ? line.parser.value(QStringLiteral("reason"))
                                                                       : QStringLiteral("Sent from nimbo");
    std::shared_ptr<LiveService> service;
    if (auto exit = line.makeService(&service))
        return *exit;
    return ServerVerbs::runToEnd(sendOne(service, given[0], std::move(params), reason, line.json()));
}
