#include "ConnectionVerbs.h"

#include "CarConnection/CarConnection.h"
#include "Client/DeviceToken.h"
#include "Client/LiveService.h"
#include "Foundation/JSONTree.h"
#include "Foundation/SettingsStore.h"
#include "Foundation/Sleep.h"
#include "Foundation/TerminalText.h"
#include "Stats/CarStatsJSON.h"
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

// What a flow gets: a connection that has not started yet, the server behind it and
// the verb's positional arguments.
struct Context {
    CarConnection* connection = nullptr;
    std::shared_ptr<CarLink> link;
    QStringList args;
    QString verb;
};

struct Flow {
    const char* verb;
    const char* summary; // for `nimbo --help`
    QString usage; // after "nimbo <verb>"
    QString about; // for --help
    QStringList positionals; // names of the arguments the flow takes, in order
    bool opensPages = false; // offers --no-browser
    // Gives an exit status when the flow itself cannot run (a VIN not on the account),
    // nothing once a phase has been reached. A named coroutine: its context by value.
    QCoro::Task<std::optional<int>> (*run)(Context context);
};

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
CarConnection::OpenURL pageOpener(bool noBrowser, bool json, QString verb)
{
    return [noBrowser, json, verb](const QUrl& url) {
        const QString text = url.toString(QUrl::FullyEncoded);
        if (!noBrowser && QProcess::startDetached(QStringLiteral("xdg-open"), { text }))
            return;
        if (json)
            printJson(JSONTree::object({ { "open", JSONTree(text) } }), verb);
        else
            printLine(QStringLiteral("Open this page in your browser: ") + text);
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
        out << TerminalText::escaped(failed->problem.message) << '\n';
    if (const auto stats = phase.stats()) {
        out << '\n';
        printStatsTable(out, *stats, systemNow(), QLocale());
        out << '\n';
    }
    if (const auto* selecting = phase.as<ConnectionPhase::SelectingVehicle>()) {
        out << "Choose one with `nimbo select VIN`:\n";
        for (const VehicleChoice& choice : selecting->choices)
            out << QStringLiteral("  %1  %2 (%3)\n")
                       .arg(TerminalText::escaped(choice.vin, 40), TerminalText::escaped(choice.label(), 200),
                           QString::fromLatin1(rawValue(choice.state)));
    }
    if (const QString next = nextStep(phase); !next.isEmpty())
        out << next << '\n';
}

// {"phase", "progressLine", "stepIndex", "isSetUp", "carState", ...}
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

QCoro::Task<int> runFlow(
    const Flow* flow, std::shared_ptr<LiveService> service, QStringList args, bool json, bool noBrowser)
{
    std::shared_ptr<SettingsStore> settings = FileSettingsStore::app();
    CarConnection connection(
        service, settings, systemNow, sleepFor, [] { return QRandomGenerator::global()->generateDouble(); },
        pageOpener(noBrowser, json, QString::fromLatin1(flow->verb)));
    // A named local, not a temporary in the co_await: g++ 12 destroys an aggregate
    // temporary passed by value to a coroutine twice.
    Context context { &connection, service, args, QString::fromLatin1(flow->verb) };
    const auto early = co_await flow->run(std::move(context));
    if (early)
        co_return *early;
    if (!json)
        printPhase(connection.phase(), connection.carState());
    else if (!printJson(phaseJSON(connection.phase(), connection.carState()), QString::fromLatin1(flow->verb)))
        co_return 1;
    const Case c = connection.phase().kind();
    co_return c == Case::error || c == Case::offline ? 1 : 0;
}
} // namespace

namespace {
int run(const Flow& flow, const QStringList& args)
{
    VerbContext verb(QString::fromLatin1(flow.verb), flow.usage, flow.about);
    verb.offerServer();
    verb.offerJson(QStringLiteral("Print JSON; times are seconds since 1970."));
    for (const QString& name : flow.positionals)
        verb.positional(name,
            name == u"VIN" ? QStringLiteral("The car's vehicle identification number, as `nimbo status` lists it.")
                           : name);
    if (flow.opensPages)
        verb.option(
            QStringLiteral("no-browser"), QStringLiteral("Print the page to open instead of opening a browser."));
    if (auto exit = verb.parse(args, flow.positionals.size()))
        return *exit;
    const QStringList given = verb.positionals();
    if (given.size() < flow.positionals.size())
        return verb.usageError(QStringLiteral("Missing %1.").arg(flow.positionals.value(given.size())));
    const std::shared_ptr<LiveService> service = verb.service();
    if (!service)
        return verb.exitCode();
    const bool noBrowser = flow.opensPages && verb.isSet(QStringLiteral("no-browser"));
    return runToEnd(runFlow(&flow, service, given, verb.json(), noBrowser));
}
} // namespace

// The verbs, one flow each.

namespace {
QCoro::Task<std::optional<int>> check(Context context)
{
    co_await context.connection->start();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> signIn(Context context)
{
    co_await context.connection->connectTapped();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> approveKey(Context context)
{
    co_await context.connection->approveKeyTapped();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> choose(Context context)
{
    const QString vin = context.args.value(0);
    auto cars = co_await context.link->vehicles();
    if (!cars) {
        printError(context.verb, cars.error().message());
        co_return 1;
    }
    const auto found = std::find_if(cars->begin(), cars->end(), [&](const VehicleChoice& c) { return c.vin == vin; });
    if (found == cars->end()) {
        printError(context.verb, QStringLiteral("No car with VIN %1 on this Tesla account.").arg(vin));
        co_return 1;
    }
    co_await context.connection->select(*found);
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> wake(Context context)
{
    co_await context.connection->wakeTapped();
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> readAgain(Context context)
{
    // The status check ends with a fresh read when the car is set up: that read is the
    // refresh. A second one would cost the owner twice.
    co_await context.connection->start();
    co_return std::nullopt;
}
} // namespace

std::vector<Verb> verbs()
{
    static const Flow flows[] {
        { "status", "Check the sign-in, the car and its key, read the car and show where things stand",
            QStringLiteral("[options]"),
            QStringLiteral(
                "Checks the sign-in, the chosen car and its key, reads the car and prints where things stand."),
            {}, false, check },
        { "connect", "Sign in to Tesla through the Nimbo server", QStringLiteral("[--no-browser] [options]"),
            QStringLiteral("Opens the Tesla sign-in page, waits up to ten minutes for the sign-in to finish, then "
                           "checks the car and prints where things stand."),
            {}, true, signIn },
        { "pair", "Add Nimbo's key to the car and wait for the car to approve it",
            QStringLiteral("[--no-browser] [options]"),
            QStringLiteral("Opens the page that adds Nimbo's key to the car, waits up to five minutes for the car to "
                           "approve it, then checks the car and prints where things stand."),
            {}, true, approveKey },
        { "select", "Choose which car of the Tesla account Nimbo follows", QStringLiteral("VIN [options]"),
            QStringLiteral("Chooses the car with this VIN from the Tesla account, checks its key and reads it, then "
                           "prints where things stand."),
            { QStringLiteral("VIN") }, false, choose },
        { "wake", "Wake the car and wait for it to come online", QStringLiteral("[options]"),
            QStringLiteral("Wakes the car (at most two wakes an hour), waits up to 90 seconds for it to come online "
                           "and prints where things stand."),
            {}, false, wake },
        { "refresh", "Read the car again without waking it", QStringLiteral("[options]"),
            QStringLiteral("Asks the car for a fresh read (without waking it) and prints where things stand."), {},
            false, readAgain },
    };
    std::vector<Verb> out;
    for (const Flow& flow : flows)
        out.push_back({ flow.verb, flow.summary, [&flow](const QStringList& args) { return run(flow, args); } });
    return out;
}

} // namespace ConnectionVerbs
