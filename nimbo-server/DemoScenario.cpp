#include "DemoScenario.h"

#include "NimboServer.h"
#include "SimulatedAccount.h"

#include "Foundation/HostSettings.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include <cmath>

namespace DemoScenario {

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
