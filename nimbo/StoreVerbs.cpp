#include "StoreVerbs.h"

#include "CarStore/CarStore.h"
#include "Foundation/WholeNumber.h"
#include "Client/LiveService.h"

#include "ServerVerbs.h"
#include "Foundation/JSONCodec.h"
#include <QNetworkAccessManager>

#include <QDateTime>
#include <QTimeZone>

namespace StoreVerbs {

namespace {
QString timeText(double millis)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(millis), QTimeZone::utc()).toString(Qt::ISODate);
}

QCoro::Task<int> decide(Decision decision, std::shared_ptr<LiveService> service, QString id, bool json, QString verb)
{
    CarStore store(service);
    CommandRecord record;
    record.id = id;
    switch (decision) {
    case Decision::confirm:
        co_await store.confirm(record);
        break;
    case Decision::decline:
        co_await store.decline(record);
        break;
    case Decision::undo:
        co_await store.undo(record);
        break;
    }
    if (store.lastError()) {
        ServerVerbs::printError(verb, *store.lastError());
        co_return 1;
    }
    const auto found = store.commands().find(id);
    if (found == store.commands().end()) {
        // The server answered for another command than the one asked about.
        ServerVerbs::printError(verb, QStringLiteral("The server did not answer for command %1.").arg(id));
        co_return 1;
    }
    printRecord(found->second, json);
    co_return 0;
}
} // namespace

JSONTree recordJSON(const CommandRecord& record)
{
    const JSONTree wire = Json::encodeValue(record);
    JSONTree::Object out;
    for (const auto& [key, value] : *wire.object()) {
        const bool isTime = key == "createdAt" || key == "sendAt" || key == "sentAt" || key == "undoUntil";
        out.emplace_back(key, isTime ? JSONTree(ServerVerbs::unixSeconds(value.number().value_or(0))) : value);
    }
    return JSONTree(std::move(out));
}

void printRecord(const CommandRecord& record, bool json)
{
    if (json) {
        ServerVerbs::printJson(recordJSON(record));
        return;
    }
    QString line = QStringLiteral("%1 (%2): %3, id %4")
                       .arg(record.title(), record.command, QString::fromLatin1(rawValue(record.state)), record.id);
    if (record.state == CommandState::scheduled && record.sendAt)
        line += QStringLiteral(", sends at ") + timeText(*record.sendAt);
    if (record.undoUntil)
        line += QStringLiteral(", undo until ") + timeText(*record.undoUntil);
    if (record.refusal)
        line += QStringLiteral(", refused: ") + *record.refusal;
    ServerVerbs::printLine(line);
}

int runDecision(Decision decision, const QStringList& args)
{
    const char* verb = decision == Decision::confirm ? "confirm" : decision == Decision::decline ? "decline" : "undo";
    const QString about = decision == Decision::confirm
        ? QStringLiteral("Confirms a command that Nimbo proposed and that waits for you; prints its record.")
        : decision == Decision::decline
        ? QStringLiteral("Declines a command that Nimbo proposed and that waits for you; prints its record.")
        : QStringLiteral("Takes back a scheduled command while its undo window is open; prints its record.");
    ServerVerbs::CommandLine line(verb, QStringLiteral("ID [options]"), about);
    line.parser.addPositionalArgument(
        QStringLiteral("ID"), QStringLiteral("The command's id, as `nimbo send` prints it."));
    if (auto exit = line.parse(args))
        return *exit;
    const QStringList given = line.parser.positionalArguments();
    if (given.isEmpty())
        return line.usageError(QStringLiteral("Missing the command's ID."));
    if (given.size() > 1)
        return line.usageError(QStringLiteral("Unexpected argument \"%1\".").arg(given[1]));
    std::shared_ptr<LiveService> service;
    if (auto exit = line.makeService(&service))
        return *exit;
    return ServerVerbs::runToEnd(decide(decision, service, given[0], line.json(), line.verb()));
}

} // namespace StoreVerbs

int runConfirm(const QStringList& args)
{
    return StoreVerbs::runDecision(StoreVerbs::Decision::confirm, args);
}

int runDecline(const QStringList& args)
{
    return StoreVerbs::runDecision(StoreVerbs::Decision::decline, args);
}

int runUndo(const QStringList& args)
{
    return StoreVerbs::runDecision(StoreVerbs::Decision::undo, args);
}
