#include "DemoScenario.h"

#include "NimboServer.h"
#include "SimulatedAccount.h"

#include "Foundation/HostSettings.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include <cmath>

namespace DemoScenario {

namespace {

constexpr StoryStep steps[] = {
    { Step::server, "Starting the reference server with two simulated cars on 127.0.0.1",
        "Starting the relay (nimbo-server --fleet) on a simulated car maker with two cars, both on 127.0.0.1" },
    { Step::connection, "Checking the connection" },
    { Step::signIn, "Signing in to the car maker" },
    { Step::chooseCar, "Choosing a car" },
    { Step::approveKey, "Approving Nimbo's key in the car" },
    { Step::wake, "Waking the car" },
    { Step::firstRead, "The first read" },
    { Step::command, "A command, confirmed by the car, and one undone within its window" },
    { Step::live, "Live updates from the server's stream" },
    { Step::history, "History from the simulated car's readings" },
    { Step::widget, "The widget" },
};

} // namespace

std::span<const StoryStep> story()
{
    return steps;
}

QString heading(Step step, bool relay)
{
    for (std::size_t i = 0; i < std::size(steps); ++i)
        if (steps[i].step == step)
            return QStringLiteral("%1. %2").arg(i + 1).arg(
                QString::fromUtf8(relay && steps[i].relayTitle ? steps[i].relayTitle : steps[i].title));
    return {};
}

Date end()
{
    return Date { std::round(systemNow().secondsSinceReference) };
}

Date start(Date end, int story)
{
    return end - story * 86400.0;
}

ServerOptions server(std::uint64_t seed, Date start, Clock clock, QString tokenFile)
{
    ServerOptions options;
    options.vehicles = vehicles;
    options.account = AccountStage::fresh;
    options.seed = seed;
    options.start = start;
    options.clock = std::move(clock);
    options.tokenFile = std::move(tokenFile);
    return options;
}

std::optional<Coord> home(NimboServer& server)
{
    return server.account().cars().empty() ? std::nullopt : std::optional(server.account().cars().front().home());
}

Result<Done> setUpOwner(SettingsStore& store, std::optional<Coord> home)
{
    HostSettings settings(store);
    std::vector<std::pair<QString, QString>> values { { QStringLiteral("homeRate"), QStringLiteral("0.31") },
        { QStringLiteral("gasPrice"), QStringLiteral("4.59") }, { QStringLiteral("mpg"), QStringLiteral("28") } };
    if (home)
        values.emplace_back(QStringLiteral("home"), QStringLiteral("%1,%2").arg(home->lat).arg(home->lon));
    for (const auto& [key, value] : values)
        if (Result<Done> set = settings.set(key, value); !set)
            return set;
    return Done {};
}

void quietRefusedUpgrades()
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
}

} // namespace DemoScenario

DemoBrowser::DemoBrowser()
    : m_network(std::make_unique<QNetworkAccessManager>())
{
}

DemoBrowser::~DemoBrowser() = default;

bool DemoBrowser::open(const QUrl& url)
{
    if (url.host() != u"127.0.0.1" && url.host() != u"localhost")
        return false;
    QNetworkReply* reply = m_network->get(QNetworkRequest(url));
    m_page = reply;
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    return true;
}
