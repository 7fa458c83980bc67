/*
 * Runs the verbs that watch the live stream and send or decide on commands, each on a CarStore
 * made for that one call. verbs() is the table that leads in: a run function checks the arguments,
 * gets the service and hands a coroutine to runToEnd(), whose value becomes the exit status. Usage
 * errors are told before the service is asked for, so a mistyped line sends nothing. The
 * coroutines learn of trouble from the store's lastError() and from the record that comes back.
 */
#include "StoreVerbs.h"
#include "Records/CommandTable.h"

#include "CarStore/CarStore.h"
#include "Client/LiveService.h"
#include "Foundation/WholeNumber.h"

#include "Foundation/AsyncEvent.h"
#include "Foundation/JSONCodec.h"
#include "Foundation/Sleep.h"
#include "Records/LiveMessage.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace StoreVerbs {

namespace {
const QString recordJsonHelp = QStringLiteral("Print JSON; times are seconds since 1970.");

// confirm, decline and undo: one command id in, the record the server answers out.
enum class Decision { confirm, decline, undo };

// Takes milliseconds since 1970 and writes them in UTC, so 0 reads "1970-01-01T00:00:00Z" on every
// machine.
QString timeText(double millis)
{
    return QDateTime::fromMSecsSinceEpoch(WholeNumber::millis(millis), QTimeZone::utc()).toString(Qt::ISODate);
}

// Parameters are taken by value because a coroutine keeps running after its caller's statement has
// ended, when references to temporaries would dangle.
QCoro::Task<int> decide(Decision decision, std::shared_ptr<LiveService> service, QString id, bool json, QString verb)
{
    CarStore store(service);
    // Only the id is filled in. The record that gets printed is the one looked up in the store
    // after the call, not this one.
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
    // The calls above hand back nothing that is used here, so a failure shows only in lastError().
    // It is tested before the lookup so that the real reason is told, not just a missing record.
    if (store.lastError()) {
        printError(verb, *store.lastError());
        co_return 1;
    }
    const auto found = store.commands().find(id);
    if (found == store.commands().end()) {
        // The server answered for another command than the one asked about.
        printError(verb, QStringLiteral("The server did not answer for command %1.").arg(id));
        co_return 1;
    }
    printRecord(found->second, json, verb);
    co_return 0;
}
} // namespace

// Starts from the wire form and converts only the four time keys from milliseconds to seconds, so
// a `sendAt` of 1500 becomes 1.5. A time field added to CommandRecord must join the list below, or
// it would come out in milliseconds.
JSONTree recordJSON(const CommandRecord& record)
{
    // Kept in a variable because the loop walks the object inside it.
    const JSONTree wire = Json::encodeValue(record);
    JSONTree::Object out;
    for (const auto& [key, value] : *wire.object()) {
        const bool isTime = key == "createdAt" || key == "sendAt" || key == "sentAt" || key == "undoUntil";
        out.emplace_back(key, isTime ? JSONTree(unixSeconds(value.number().value_or(0))) : value);
    }
    return JSONTree(std::move(out));
}

void printRecord(const CommandRecord& record, bool json, const QString& verb)
{
    if (json) {
        printJson(recordJSON(record), verb);
        return;
    }
    // One arg() call with four strings fills all the places at once, so a "%1" inside a title is
    // not replaced in turn.
    QString line = QStringLiteral("%1 (%2): %3, id %4")
                       .arg(record.title(), record.command, QString::fromLatin1(rawValue(record.state)), record.id);
    // The sending time is shown only while the command is still scheduled; in other states it is
    // no longer something to come.
    if (record.state == CommandState::scheduled && record.sendAt)
        line += QStringLiteral(", sends at ") + timeText(*record.sendAt);
    if (record.undoUntil)
        line += QStringLiteral(", undo until ") + timeText(*record.undoUntil);
    if (record.refusal)
        line += QStringLiteral(", refused: ") + *record.refusal;
    printLine(line);
}

namespace {
// One body for three verbs: the Decision picks the name and help text here and the store call in
// decide().
int runDecision(Decision decision, const QStringList& args)
{
    const char* verb = decision == Decision::confirm ? "confirm" : decision == Decision::decline ? "decline" : "undo";
    const QString about = decision == Decision::confirm
        ? QStringLiteral("Confirms a command that Nimbo proposed and that waits for you; prints its record.")
        : decision == Decision::decline
        ? QStringLiteral("Declines a command that Nimbo proposed and that waits for you; prints its record.")
        : QStringLiteral("Takes back a scheduled command while its undo window is open; prints its record.");
    VerbContext line(QString::fromLatin1(verb), QStringLiteral("ID [options]"), about);
    line.offerServer();
    line.offerJson(recordJsonHelp);
    line.positional(QStringLiteral("ID"), QStringLiteral("The command's id, as `nimbo send` prints it."));
    if (auto exit = line.parse(args, 1))
        return *exit;
    const QStringList given = line.positionals();
    // A missing ID gets through parse() and is caught here.
    if (given.isEmpty())
        return line.usageError(QStringLiteral("Missing the command's ID."));
    const std::shared_ptr<LiveService> service = line.service();
    if (!service)
        return line.exitCode();
    return runToEnd(decide(decision, service, given[0], line.json(), line.verb()));
}
} // namespace

// send

namespace {
// A value is read as JSON when it is one scalar (80, true, null, "80"), else taken as
// text, so `--param on=true` sends a boolean and `--param name=Home` a string.
JSONValue paramValue(const QString& text)
{
    // Both steps must succeed. An array such as [1,2] decodes as JSON but is no scalar, so it is
    // kept as its five characters of text, and an empty VALUE becomes an empty text.
    if (auto tree = JSONTree::decode(text.toUtf8()))
        if (auto value = Json::fromTree<JSONValue>(*tree))
            return *value;
    return JSONValue(text);
}

QCoro::Task<int> sendOne(
    std::shared_ptr<LiveService> service, QString command, CarStore::Params params, QString reason, bool json)
{
    CarStore store(service);
    const auto record = co_await store.send(command, std::move(params), reason);
    // Printed even when the car refused, so that the id and state reach standard output while the
    // error and status 1 say that the command did not happen.
    if (record)
        printRecord(*record, json, QStringLiteral("send"));
    // A record the car refused or failed comes with its error: the command did not happen.
    if (!record || record->state == CommandState::refused || record->state == CommandState::failed) {
        // The fallback text serves when the store holds no error of its own.
        printError(QStringLiteral("send"), store.lastError().value_or(QStringLiteral("The command was not sent.")));
        co_return 1;
    }
    co_return 0;
}
int runSend(const QStringList& args)
{
    VerbContext line(QStringLiteral("send"),
        QStringLiteral("COMMAND [--param KEY=VALUE ...] [--reason TEXT] [options]"),
        QStringLiteral("Sends a car command (such as door_lock, charge_start or set_charge_limit) as your own request "
                       "and prints the server's record of it. Nimbo never sends commands its safety policy blocks, "
                       "such as door_unlock.\n\nThe commands that take a parameter, and what the car accepts:\n  ")
            + CommandTable::parameterHelp().join(QStringLiteral("\n  ")));
    line.offerServer();
    line.offerJson(recordJsonHelp);
    line.positional(QStringLiteral("COMMAND"), QStringLiteral("The Fleet API command name."));
    line.option(QStringLiteral("param"),
        QStringLiteral("A parameter of the command; VALUE is a number, true, false, null or text "
                       "(quote it as JSON, \"80\", to send digits as text). Repeatable."),
        QStringLiteral("KEY=VALUE"));
    line.option(QStringLiteral("reason"), QStringLiteral("Why you send it (default: \"Sent from nimbo\")."),
        QStringLiteral("TEXT"));
    if (auto exit = line.parse(args, 1))
        return *exit;
    const QStringList given = line.positionals();
    if (given.isEmpty())
        return line.usageError(QStringLiteral("Missing the command to send."));

    CarStore::Params params;
    for (const QString& pair : line.values(QStringLiteral("param"))) {
        // Splits at the first "=", so a=b=c gives the key "a" and the value "b=c". The index is -1
        // without any "=" and 0 for an empty key, and both are refused.
        const qsizetype eq = pair.indexOf(u'=');
        if (eq <= 0)
            return line.usageError(QStringLiteral("--param \"%1\" is not KEY=VALUE.").arg(pair));
        const QString key = pair.left(eq);
        // emplace() would keep the first value and drop the second without a word, so a repeated
        // key is refused instead.
        if (params.count(key))
            return line.usageError(QStringLiteral("--param %1 is given twice.").arg(key));
        params.emplace(key, paramValue(pair.mid(eq + 1)));
    }
    // A command or parameters that do not fit the table end as a usage error, before the server is
    // contacted.
    if (auto why = CommandTable::check(given[0], params))
        return line.usageError(*why);
    // Asks whether the option was given, not whether it has text, so an empty --reason is sent as
    // empty and not replaced by the default.
    const QString reason = line.isSet(QStringLiteral("reason")) ? line.value(QStringLiteral("reason"))
                                                                : QStringLiteral("Sent from nimbo");
    const std::shared_ptr<LiveService> service = line.service();
    if (!service)
        return line.exitCode();
    return runToEnd(sendOne(service, given[0], std::move(params), reason, line.json()));
}
} // namespace

// watch

namespace {
// Inherits from several lambdas and brings their call operators into one overload set, so
// std::visit can pick the one that fits the payload.
template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the lambdas' types, which have no name that could be written out.
template<class... F> Overloaded(F...) -> Overloaded<F...>;

// The message as the server sends it: {"type": ..., <payload key>: record}.
JSONTree messageJSON(const LiveMessage& message)
{
    // There is no catch-all lambda: a new payload type that fits none of these stops the build
    // here until it gets its own case.
    return std::visit(Overloaded {
                          [](const Snapshot& s) {
                              return JSONTree::object({ { "type", "state" }, { "snapshot", Json::encodeValue(s) } });
                          },
                          [](const CommandRecord& r) {
                              return JSONTree::object({ { "type", "command" }, { "record", Json::encodeValue(r) } });
                          },
                          [](const GuardianAlert& a) {
                              return JSONTree::object({ { "type", "alert" }, { "alert", Json::encodeValue(a) } });
                          },
                          [](const Plan& p) {
                              return JSONTree::object({ { "type", "plan" }, { "plan", Json::encodeValue(p) } });
                          },
                          [](const VehicleRead& v) {
                              return JSONTree::object({ { "type", "vehicle" }, { "read", Json::encodeValue(v) } });
                          },
                      },
        message.payload);
}

QCoro::Task<int> watch(std::shared_ptr<LiveService> service, std::optional<double> seconds)
{
    CarStore store(service);
    // Lives in the coroutine's frame, as the store does, so the callback may count through a
    // reference while the coroutine is suspended.
    int received = 0;
    store.onMessage = [&received](const LiveMessage& message) {
        printJson(messageJSON(message), QStringLiteral("watch"));
        ++received;
    };
    // The stream itself never reports trouble; the store's refresh does.
    QObject::connect(&store, &CarStore::lastErrorChanged, &store, [&store] {
        // The signal tells of a change, which can also be an error going away; only one that is
        // present is printed.
        if (store.lastError())
            printError(QStringLiteral("watch"), *store.lastError());
    });
    // Started only after both callbacks are in place, so that neither the first message nor an
    // early error is missed.
    store.start();
    if (seconds) {
        co_await sleepFor(*seconds, {});
    } else {
        // Nothing sets this event, so the coroutine stays suspended here while the event loop goes
        // on delivering messages.
        AsyncEvent never; // until the process is stopped
        co_await never;
    }
    store.stop();
    // Status 1 needs both: no message at all and an error still standing at the end. An error
    // followed by messages gives 0, and so does a quiet stream without an error.
    co_return received == 0 && store.lastError() ? 1 : 0;
}
int runWatch(const QStringList& args)
{
    VerbContext line(QStringLiteral("watch"), QStringLiteral("[--seconds N] [options]"),
        QStringLiteral("Prints every message of the server's live stream as one JSON line "
                       "{\"type\", ...}, in the server's own form, until stopped or N "
                       "seconds have passed."));
    line.offerServer();
    line.offerJson(recordJsonHelp);
    line.option(QStringLiteral("seconds"), QStringLiteral("Stop after N seconds (default: run until stopped)."),
        QStringLiteral("N"));
    if (auto exit = line.parse(args))
        return *exit;
    std::optional<double> seconds;
    if (line.isSet(QStringLiteral("seconds"))) {
        bool ok = false;
        const double n = line.value(QStringLiteral("seconds")).toDouble(&ok);
        if (!ok || !std::isfinite(n) || n <= 0)
            return line.usageError(QStringLiteral("--seconds needs a positive number of seconds."));
        seconds = n;
    }
    const std::shared_ptr<LiveService> service = line.service();
    if (!service)
        return line.exitCode();
    return runToEnd(watch(service, seconds));
}
} // namespace

std::vector<Verb> verbs()
{
    using D = Decision;
    // An entry's function takes only the arguments, so small lambdas supply the Decision that
    // runDecision() needs as well.
    return {
        { "watch", "Print the server's live messages as JSON lines", runWatch },
        { "send", "Send a car command under Nimbo's safety policy", runSend },
        { "confirm", "Confirm a command Nimbo proposed",
            [](const QStringList& a) { return runDecision(D::confirm, a); } },
        { "decline", "Decline a command Nimbo proposed",
            [](const QStringList& a) { return runDecision(D::decline, a); } },
        { "undo", "Take back a scheduled command within its undo window",
            [](const QStringList& a) { return runDecision(D::undo, a); } },
    };
}

} // namespace StoreVerbs
