#include "ConnectionVerbs.h"

#include "CarConnection/CarConnection.h"
#include "Foundation/SettingsStore.h"
#include "Foundation/Sleep.h"
#include "Client/DeviceToken.h"
#include "Client/LiveService.h"
#include "ServerVerbs.h"
#include "Stats/CarStatsJSON.h"
#include "Foundation/JSONTree.h"
#include "StatsTable.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace ConnectionVerbs {

namespace {
using Case = ConnectionPhase::Case;

const char* caseName(Case c)
{
    switch (c) {
    case Case::selectingVehicle:
        return "selectingVehicle";
    case Case::waking:
        return "waking";
    case Case::connected:
        return "connected";
    case Case::asleep:
        return "asleep";
    case Case::rateLimited:
        return "rateLimited";
    case Case::offline:
        return "offline";
    case Case::error:
        return "error";
    case Case::checking:
        return "checking";
    case Case::signedOut:
        return "signedOut";
    case Case::signingIn:
        return "signingIn";
    case Case::pairingKey:
        return "pairingKey";
    }
    return "checking";
}

const char* fixName(FixAction::Kind kind)
{
    switch (kind) {
    case FixAction::Kind::retryAt:
        return "retryAt";
    case FixAction::Kind::signIn:
        return "signIn";
    case FixAction::Kind::approveKey:
        return "approveKey";
    case FixAction::Kind::retry:
        return "retry";
    case FixAction::Kind::wake:
        return "wake";
    case FixAction::Kind::openBilling:
        return "openBilling";
    case FixAction::Kind::allowThisMac:
        return "allowThisMac";
    }
    return "retry";
}

JSONTree carStateJSON(CarState state)
{
    return JSONTree(rawValue(state));
}

// Pages open in the desktop's browser; without one, or with --no-browser, the owner
// gets the address to open by hand.
CarConnection::OpenURL pageOpener(bool noBrowser, bool json)
{
    return [noBrowser, json](const QUrl& url) {
        const QString text = url.toString(QUrl::FullyEncoded);
#ifdef Q_OS_MACOS
        const QString opener = QStringLiteral("open");
#else
        const QString opener = QStringLiteral("xdg-open");
#endif
        if (!noBrowser && QProcess::startDetached(opener, { text }))
            return;
        if (json)
            ServerVerbs::printJson(JSONTree::object({ { "open", JSONTree(text) } }));
        else
            ServerVerbs::printLine(QStringLiteral("Open this page in your browser: ") + text);
    };
}

QString localTime(Date at)
{
    return QDateTime::fromSecsSinceEpoch(qint64(std::ceil(at.unixSeconds()))).toString(QStringLiteral("HH:mm"));
}

// What the owner does about a problem, as a command line owner does it.
QString fixStep(const FixAction& fix)
{
    switch (fix.kind) {
    case FixAction::Kind::retryAt:
        return QStringLiteral("Run `nimbo status` again after %1.").arg(localTime(fix.date));
    case FixAction::Kind::signIn:
        return QStringLiteral("Run `nimbo connect` to sign in again.");
    case FixAction::Kind::approveKey:
        return QStringLiteral("Run `nimbo pair` and approve Nimbo's key in the car.");
    case FixAction::Kind::retry:
        return QStringLiteral("Run `nimbo status` to try again.");
    case FixAction::Kind::wake:
        return QStringLiteral("Run `nimbo wake` to wake the car.");
    case FixAction::Kind::openBilling:
        return QStringLiteral("Add a payment method at %1, then run `nimbo status`.")
            .arg(CarConnection::billingLink().toString());
    case FixAction::Kind::allowThisMac:
        return QStringLiteral("Store the device token from Nimbo's server on this computer: run\n"
                              "  secret-tool store --label='Nimbo device token' service %1 account device-token\n"
                              "and paste the token, or set NIMBO_DEVICE_TOKEN for this session.")
            .arg(DeviceToken::serviceName());
    }
    return {};
}

// The command that moves the phase on; nothing where none is needed.
QString nextStep(const ConnectionPhase& phase)
{
    switch (phase.kind()) {
    case Case::signedOut:
    case Case::signingIn:
        return QStringLiteral("Run `nimbo connect` to sign in.");
    case Case::pairingKey:
        return QStringLiteral("Run `nimbo pair` and approve Nimbo's key in the car.");
    case Case::waking:
        return QStringLiteral("Run `nimbo status` in a minute to see whether it woke.");
    case Case::connected:
        return QStringLiteral("Run `nimbo refresh` for a fresh read.");
    case Case::asleep:
        return QStringLiteral("Run `nimbo wake` to wake the car (at most two wakes an hour).");
    case Case::rateLimited:
        return QStringLiteral("Run `nimbo status` again after %1.")
            .arg(localTime(phase.as<ConnectionPhase::RateLimited>()->retryAt));
    case Case::offline:
        return QStringLiteral("Run `nimbo status` again once the server answers.");
    case Case::error:
        return fixStep(phase.as<ConnectionPhase::Failed>()->problem.fix);
    case Case::selectingVehicle:
    case Case::checking:
        return {};
    }
    return {};
}

void printPhase(const ConnectionPhase& phase, CarState carState)
{
    QTextStream out(stdout);
    out << phase.progressLine() << '\n';
    if (phase.isSetUp() || carState != CarState::unknown)
        out << "Car: " << QString::fromLatin1(rawValue(carState)) << '\n';
    if (const auto* failed = phase.as<ConnectionPhase::Failed>())
        out << failed->problem.message << '\n';
    if (const auto stats = phase.stats()) {
        out << '\n';
        printStatsTable(out, *stats, systemNow(), QLocale());
        out << '\n';
    }
    if (const auto* selecting = phase.as<ConnectionPhase::SelectingVehicle>()) {
        out << "Choose one with `nimbo select VIN`:\n";
        for (const VehicleChoice& choice : selecting->choices)
            out << QStringLiteral("  %1  %2 (%3)\n")
                       .arg(choice.vin, choice.label(), QString::fromLatin1(rawValue(choice.state)));
    }
    if (const QString next = nextStep(phase); !next.isEmpty())
        out << next << '\n';
}

QCoro::Task<int> runFlow(
    const Flow* flow, std::shared_ptr<LiveService> service, QStringList args, bool json, bool noBrowser)
{
    std::shared_ptr<SettingsStore> settings = FileSettingsStore::app();
    CarConnection connection(
        service, settings, systemNow, sleepFor, [] { return QRandomGenerator::global()->generateDouble(); },
        pageOpener(noBrowser, json));
    // A named local, not a temporary in the co_await: g++ 12 destroys an aggregate
    // temporary passed by value to a coroutine twice.
    Context context { &connection, service, args, QString::fromLatin1(flow->verb) };
    const auto early = co_await flow->run(std::move(context));
    if (early)
        co_return *early;
    if (json)
        ServerVerbs::printJson(phaseJSON(connection.phase(), connection.carState()));
    else
        printPhase(connection.phase(), connection.carState());
    const Case c = connection.phase().kind();
    co_return c == Case::error || c == Case::offline ? 1 : 0;
}
} // namespace

JSONTree phaseJSON(const ConnectionPhase& phase, CarState carState)
{
    JSONTree::Object out {
        { "phase", JSONTree(caseName(phase.kind())) },
        { "progressLine", JSONTree(phase.progressLine()) },
        { "stepIndex", JSONTree(phase.stepIndex()) },
        { "isSetUp", JSONTree(phase.isSetUp()) },
        { "carState", carStateJSON(carState) },
    };
    if (const auto* failed = phase.as<ConnectionPhase::Failed>()) {
        const FixAction& fix = failed->problem.fix;
        JSONTree::Object problem {
            { "message", JSONTree(failed->problem.message) },
            { "fix", JSONTree(fixName(fix.kind)) },
            { "fixTitle", JSONTree(fix.title(systemNow())) },
        };
        if (fix.kind == FixAction::Kind::retryAt)
            problem.emplace_back("retryAt", JSONTree(fix.date.unixSeconds()));
        out.emplace_back("problem", JSONTree(std::move(problem)));
    }
    if (const auto* limited = phase.as<ConnectionPhase::RateLimited>())
        out.emplace_back("retryAt", JSONTree(limited->retryAt.unixSeconds()));
    if (const auto* waking = phase.as<ConnectionPhase::Waking>())
        out.emplace_back("since", JSONTree(waking->since.unixSeconds()));
    if (const auto* selecting = phase.as<ConnectionPhase::SelectingVehicle>()) {
        JSONTree::Array vehicles;
        for (const VehicleChoice& choice : selecting->choices) {
            JSONTree::Object v { { "vin", JSONTree(choice.vin) } };
            if (choice.name)
                v.emplace_back("name", JSONTree(*choice.name));
            v.emplace_back("state", carStateJSON(choice.state));
            v.emplace_back("label", JSONTree(choice.label()));
            vehicles.emplace_back(std::move(v));
        }
        out.emplace_back("vehicles", JSONTree(std::move(vehicles)));
    }
    if (const auto stats = phase.stats())
        out.emplace_back("stats", CarStatsJSON::encode(*stats, carState));
    return JSONTree(std::move(out));
}

int run(const Flow& flow, const QStringList& args)
{
    ServerVerbs::CommandLine line(flow.verb, flow.usage, flow.about);
    for (const QString& name : flow.positionals)
        line.parser.addPositionalArgument(name,
            name == u"VIN" ? QStringLiteral("The car's vehicle identification number, as `nimbo status` lists it.")
                           : name);
    if (flow.opensPages)
        line.parser.addOption(
            { QStringLiteral("no-browser"), QStringLiteral("Print the page to open instead of opening a browser.") });
    if (auto exit = line.parse(args))
        return *exit;
    const QStringList given = line.parser.positionalArguments();
    if (given.size() != flow.positionals.size())
        return line.usageError(given.size() < flow.positionals.size()
                ? QStringLiteral("Missing %1.").arg(flow.positionals.value(given.size()))
                : QStringLiteral("Unexpected argument \"%1\".").arg(given.value(flow.positionals.size())));
    std::shared_ptr<LiveService> service;
    if (auto exit = line.makeService(&service))
        return *exit;
    const bool noBrowser = flow.opensPages && line.parser.isSet(QStringLiteral("no-browser"));
    return ServerVerbs::runToEnd(runFlow(&flow, service, given, line.json(), noBrowser));
}

} // namespace ConnectionVerbs

// The verbs, one flow each.

namespace {
QCoro::Task<std::optional<int>> check(ConnectionVerbs::Context context)
{
    co_await context.connection->start();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> signIn(ConnectionVerbs::Context context)
{
    co_await context.connection->connectTapped();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> approveKey(ConnectionVerbs::Context context)
{
    co_await context.connection->approveKeyTapped();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> choose(ConnectionVerbs::Context context)
{
    const QString vin = context.args.value(0);
    auto cars = co_await context.link->vehicles();
    if (!cars) {
        ServerVerbs::printError(context.verb, cars.error().message());
        co_return 1;
    }
    const auto found = std::find_if(cars->begin(), cars->end(), [&](const VehicleChoice& c) { return c.vin == vin; });
    if (found == cars->end()) {
        ServerVerbs::printError(context.verb, QStringLiteral("No car with VIN %1 on this Tesla account.").arg(vin));
        co_return 1;
    }
    co_await context.connection->select(*found);
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> wake(ConnectionVerbs::Context context)
{
    co_await context.connection->wakeTapped();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> readAgain(ConnectionVerbs::Context context)
{
    // The status check ends with a fresh read when the car is set up: that read is the
    // refresh. A second one would cost the owner twice.
    co_await context.connection->start();
    co_return std::nullopt;
}
} // namespace

int runStatus(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "status", QStringLiteral("[options]"),
        QStringLiteral("Checks the sign-in, the chosen car and its key, reads the car and prints where things stand."),
        {}, false, check };
    return ConnectionVerbs::run(flow, args);
}

int runConnect(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "connect", QStringLiteral("[--no-browser] [options]"),
        QStringLiteral("Opens the Tesla sign-in page, waits up to ten minutes for the sign-in to finish, then "
                       "checks the car and prints where things stand."),
        {}, true, signIn };
    return ConnectionVerbs::run(flow, args);
}

int runPair(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "pair", QStringLiteral("[--no-browser] [options]"),
        QStringLiteral("Opens the page that adds Nimbo's key to the car, waits up to five minutes for the car to "
                       "approve it, then checks the car and prints where things stand."),
        {}, true, approveKey };
    return ConnectionVerbs::run(flow, args);
}

int runSelect(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "select", QStringLiteral("VIN [options]"),
        QStringLiteral("Chooses the car with this VIN from the Tesla account, checks its key and reads it, then "
                       "prints where things stand."),
        { QStringLiteral("VIN") }, false, choose };
    return ConnectionVerbs::run(flow, args);
}

int runWake(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "wake", QStringLiteral("[options]"),
        QStringLiteral("Wakes the car (at most two wakes an hour), waits up to 90 seconds for it to come online "
                       "and prints where things stand."),
        {}, false, wake };
    return ConnectionVerbs::run(flow, args);
}

int runRefresh(const QStringList& args)
{
    static const ConnectionVerbs::Flow flow { "refresh", QStringLiteral("[options]"),
        QStringLiteral("Asks the car for a fresh read (without waking it) and prints where things stand."), {}, false,
        readAgain };
    return ConnectionVerbs::run(flow, args);
}
