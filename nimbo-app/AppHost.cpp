/*
 * Keeps at most one Host, built on the stored server address. Changes of server or token are
 * stored first and then go through start(), which builds only when there is no host or the address
 * differs, and starts the host once a token is present. Building loads the network module,
 * connects a client and hands it to the new host with the settings, clock and sleep from the
 * options.
 */
#include "AppHost.h"

#include "Keychain.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"

namespace {
// Takes the QPointer by value so the coroutine holds its own copy; a host already destroyed is
// skipped.
QCoro::Task<void> startHost(QPointer<Host> host)
{
    if (host)
        co_await host->start();
}
} // namespace

AppHost::AppHost(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.keychain)
        m_options.keychain = std::make_shared<SecretServiceKeychain>();
    if (!m_options.openURL)
        m_options.openURL = [](const QUrl&) {};
}

AppHost::~AppHost()
{
    stop();
}

std::optional<QUrl> AppHost::server() const
{
    return HostSettings(*m_options.defaults).server();
}

bool AppHost::hasToken() const
{
    return m_options.keychain->has();
}

Result<Done> AppHost::setServer(const QString& text)
{
    if (Result<Done> set = HostSettings(*m_options.defaults).set(QStringLiteral("server"), text.trimmed()); !set)
        return set;
    return start();
}

Result<Done> AppHost::setToken(const QString& token)
{
    if (Result<Done> stored = m_options.keychain->store(token); !stored)
        return stored;
    emit tokenChanged();
    return start();
}

Result<Done> AppHost::removeToken()
{
    if (Result<Done> removed = m_options.keychain->remove(); !removed)
        return removed;
    // The host is stopped but kept, so a later setToken() can start the same one.
    if (m_host)
        m_host->stop();
    emit tokenChanged();
    return Done {};
}

Result<Done> AppHost::start()
{
    const std::optional<QUrl> url = server();
    if (!url)
        return Done {};
    // A new token on the same server reuses the host; only another address rebuilds it.
    if (!m_host || m_client.base != *url) {
        if (Result<Done> built = build(*url); !built)
            return built;
    }
    // Without a token every call would fail; the setting-up screens ask for one first.
    if (hasToken())
        startHost(QPointer<Host>(m_host.get()));
    return Done {};
}

void AppHost::stop()
{
    if (m_host)
        m_host->stop();
}

Result<Done> AppHost::build(const QUrl& server)
{
    const Result<NetworkModule*> network = NetworkModule::load();
    if (!network) {
        // A repeat of the same failure stays silent. The old host and client are untouched on this
        // path.
        const bool changed = m_problem != network.error().message;
        m_problem = network.error().message;
        if (changed)
            emit hostChanged();
        return fail(m_problem);
    }
    if (m_host)
        m_host->stop();
    // The old host goes first: its calls in flight use the old client.
    m_host.reset();
    m_client = (*network)->connectTo(server);
    Host::Options options;
    options.link = m_client.link;
    options.service = m_client.service;
    options.defaults = m_options.defaults;
    options.shared = m_options.shared;
    options.readingsPath = m_options.readingsPath;
    options.home = HostSettings(*m_options.defaults).home();
    options.now = m_options.now;
    options.sleep = m_options.sleep;
    options.openURL = m_options.openURL;
    options.followNetwork = [network = *network](QObject* context, std::function<void(bool)> changed) {
        network->followNetwork(context, std::move(changed));
    };
    m_host = std::make_unique<Host>(std::move(options));
    // What the store failed to fetch before the car was set up (signed out, no car chosen)
    // is stale once it is: fetch it again and forget that error.
    Host* host = m_host.get();
    // Acts only on the change to set up: phases no, yes, yes, no, yes refresh at the second and
    // the fifth. The flag lives in the lambda, so each new host begins with false.
    connect(&host->connection(), &CarConnection::phaseChanged, host, [host, setUp = false]() mutable {
        const bool now = host->connection().phase().isSetUp();
        if (now && !setUp && host->store()) {
            host->store()->clearError();
            host->store()->refresh();
        }
        setUp = now;
    });
    emit hostChanged();
    return Done {};
}
