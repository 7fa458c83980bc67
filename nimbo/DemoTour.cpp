#include "DemoTour.h"
#include "HistoryReport.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboServer.h"
#include "NimboWidget/NimboWidgetView.h"
#include "NimboWidget/Provider.h"
#include "ReadingsLog/LogRow.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Server/JSONValue.h"
#include "Server/LiveMessage.h"
#include "Server/LiveService.h"
#include "SimulatedAccount.h"
#include "SimulatedCar.h"
#include "Stats/CarStats.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <cmath>

namespace {

bool isLoopback(const QUrl& url)
{
    return url.host() == u"127.0.0.1" || url.host() == u"localhost";
}

QString percent(const Stat<double>& stat)
{
    const auto v = stat.value();
    return v ? QStringLiteral("%1 %").arg(std::lround(*v)) : QStringLiteral("unknown");
}

} // namespace

DemoTour::DemoTour(DemoFolder folder, DemoOptions options, QTextStream& out)
    : m_folder(std::move(folder))
    , m_options(options)
    , m_out(out)
{
}

DemoTour::~DemoTour() = default;

void DemoTour::step(const QString& title)
{
    m_out << "\n" << title << '\n';
    m_out.flush();
}

void DemoTour::line(const QString& text)
{
    m_out << "  " << text << '\n';
    m_out.flush();
}

double DemoTour::speed() const
{
    return m_options.fast ? 600 : 120;
}

Result<Done> DemoTour::startServer()
{
    ServerOptions options;
    options.vehicles = 2;
    options.account = AccountStage::fresh;
    options.speed = speed();
    options.tokenFile = m_folder.root() + QStringLiteral("/server-token");
    m_server = std::make_unique<NimboServer>(options);
    Result<quint16> port = m_server->start();
    if (!port)
        return fail(port.error().message);
    // The in-process server issued this token; nothing of the owner's keychain is read.
    qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8());
    return Done {};
}

void DemoTour::open(const QUrl& url)
{
    if (!isLoopback(url)) {
        line(QStringLiteral("(A real owner's browser would open %1 now.)").arg(url.toString()));
        return;
    }
    // The simulated sign-in page completes as soon as it is loaded.
    line(QStringLiteral("Opening %1 (the demo's sign-in page completes by itself)").arg(url.toString()));
    QNetworkReply* reply = m_network->get(QNetworkRequest(url));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void DemoTour::buildHost()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    m_service = std::make_shared<LiveService>(m_server->baseUrl(), m_network.get());
    const double factor = speed();
    NimboServer* server = m_server.get();
    Host::Options options;
    options.link = m_service;
    options.service = m_service;
    m_defaults = std::shared_ptr<SettingsStore>(FileSettingsStore::app());
    // The demo owner's numbers, in the demo's own settings.
    HostSettings settings(*m_defaults);
    settings.set(QStringLiteral("homeRate"), QStringLiteral("0.31"));
    settings.set(QStringLiteral("gasPrice"), QStringLiteral("4.59"));
    settings.set(QStringLiteral("mpg"), QStringLiteral("28"));
    options.defaults = m_defaults;
    options.shared = std::shared_ptr<SettingsStore>(FileSettingsStore::suite(WidgetSnapshot::suite));
    options.readingsPath = ReadingsLog::defaultURL();
    // The host lives on the simulated car's time, so the connection's waits shrink with it.
    options.now = [server] { return server->now(); };
    options.sleep = [factor](double seconds, CancellationToken cancel) { return sleepFor(seconds / factor, cancel); };
    options.openURL = [this](const QUrl& url) { open(url); };
    m_host = std::make_unique<Host>(std::move(options));
    QObject::connect(&m_host->connection(), &CarConnection::phaseChanged, m_host.get(), [this] {
        const ConnectionPhase& phase = m_host->connection().phase();
        QString text = phase.progressLine();
        if (const auto* failed = phase.as<ConnectionPhase::Failed>())
            text += QStringLiteral(": ") + failed->problem.message;
        // Each new read replaces the connected phase's statistics; say only what changed.
        if (text == m_lastPhaseText)
            return;
        m_lastPhaseText = text;
        line(QStringLiteral("Connection: ") + text);
    });
}

QCoro::Task<int> DemoTour::run()
{
    step(QStringLiteral("1. Starting the reference server with two simulated cars on 127.0.0.1"));
    if (Result<Done> started = startServer(); !started) {
        line(QStringLiteral("The server did not start: ") + started.error().message);
        co_return 1;
    }
    line(QStringLiteral("Listening on %1, simulated clock at %2x").arg(m_server->baseUrl().toString()).arg(speed()));
    buildHost();

    step(QStringLiteral("2. Checking the connection"));
    co_await m_host->start();
    CarConnection& connection = m_host->connection();

    if (connection.phase().kind() == ConnectionPhase::Case::signedOut) {
        step(QStringLiteral("3. Signing in to the car maker"));
        co_await connection.connectTapped();
    }
    if (const auto* choosing = connection.phase().as<ConnectionPhase::SelectingVehicle>()) {
        step(QStringLiteral("4. Choosing a car"));
        for (const VehicleChoice& choice : choosing->choices)
            line(QStringLiteral("On the account: %1 (%2)")
                     .arg(choice.label(), QString::fromLatin1(rawValue(choice.state))));
        const VehicleChoice chosen = choosing->choices.front();
        line(QStringLiteral("Choosing %1").arg(chosen.label()));
        co_await connection.select(chosen);
        // The demo owner lives where the chosen car sleeps, so its home charging is priced.
        if (SimulatedCar* car = m_server->account().selectedCar()) {
            const Coord home = car->home();
            HostSettings(*m_defaults).set(QStringLiteral("home"), QStringLiteral("%1,%2").arg(home.lat).arg(home.lon));
            m_host->setHome(home);
        }
    }
    if (connection.phase().kind() == ConnectionPhase::Case::pairingKey) {
        step(QStringLiteral("5. Approving Nimbo's key in the car"));
        co_await connection.approveKeyTapped();
    }
    if (connection.phase().kind() == ConnectionPhase::Case::asleep) {
        step(QStringLiteral("6. Waking the car"));
        co_await connection.wakeTapped();
    }
    if (connection.phase().kind() != ConnectionPhase::Case::connected) {
        line(QStringLiteral("The car did not connect; the demo stops here."));
        co_return 1;
    }

    step(QStringLiteral("7. The first read"));
    const CarStats& stats = *connection.stats();
    line(QStringLiteral("%1: battery %2, %3")
             .arg(stats.name.value().value_or(QStringLiteral("The car")), percent(stats.battery),
                 label(stats.mood(connection.carState()))));
    line(QStringLiteral("Wakes in the last hour: %1").arg(connection.wakes().count(m_server->now() - 3600)));
    if (m_host->snapshot())
        line(QStringLiteral("Widget snapshot saved to %1").arg(m_folder.configDir()));

    co_await liveUpdates();
    co_await commandAndUndo();
    co_await history();
    widget();

    step(QStringLiteral("Done"));
    line(QStringLiteral("Readings: %1 rows in %2").arg(m_host->log().rows().size()).arg(m_host->log().url()));
    if (m_options.keepRunning) {
        line(QStringLiteral("The server and the host keep running; watch the widget with"));
        line(QStringLiteral("  NIMBO_CONFIG_DIR=%1 nimbo-widget").arg(m_folder.configDir()));
        line(QStringLiteral("Stop with Ctrl-C."));
        m_waiting = true;
        std::shared_ptr<AsyncEvent> stopped = m_stopped;
        co_await *stopped;
        m_host->stop();
    }
    co_return 0;
}

QCoro::Task<bool> DemoTour::within(double realSeconds, std::function<bool()> done)
{
    const Date until = systemNow() + realSeconds;
    while (!done()) {
        if (systemNow() >= until)
            co_return false;
        co_await sleepFor(0.05, {});
    }
    co_return true;
}

QCoro::Task<void> DemoTour::liveUpdates()
{
    step(QStringLiteral("8. Live updates from the server's stream"));
    CarStore* store = m_host->store();
    int updates = 0;
    QMetaObject::Connection watching = QObject::connect(store, &CarStore::snapshotChanged, store, [&] {
        const Snapshot& s = *store->snapshot();
        ++updates;
        line(QStringLiteral("%1: %2, battery %3")
                 .arg(s.state.name.value_or(QStringLiteral("The car")), label(s.mood),
                     s.state.soc ? QStringLiteral("%1 %").arg(std::lround(*s.state.soc)) : QStringLiteral("unknown")));
    });
    const bool streamed = co_await within(20, [&] { return updates >= 2; });
    QObject::disconnect(watching);
    if (!streamed)
        line(QStringLiteral("The stream stayed quiet; moving on."));
}

QCoro::Task<void> DemoTour::commandAndUndo()
{
    step(QStringLiteral("9. A command, confirmed by the car, and one undone within its window"));
    CarStore* store = m_host->store();
    const std::optional<CommandRecord> climate = co_await store->send(
        QStringLiteral("auto_conditioning_start"), {}, QStringLiteral("Warming the cabin for the demo"));
    if (!climate || climate->state == CommandState::refused) {
        line(QStringLiteral("Not sent: ")
            + store->lastError().value_or(climate ? climate->refusal.value_or(QString()) : QString()));
        co_return;
    }
    line(QStringLiteral("Sent \"%1\": %2").arg(climate->title(), QString::fromLatin1(rawValue(climate->state))));
    const QString id = climate->id;
    const bool confirmed = co_await within(30, [&] {
        auto it = store->commands().find(id);
        return it != store->commands().end() && it->second.state == CommandState::sent;
    });
    line(confirmed ? QStringLiteral("The car confirmed it: sent.")
                   : QStringLiteral("The car did not confirm it in time."));

    // The undo window is a few simulated seconds; run the clock at real speed meanwhile
    // so that the owner's undo arrives in time, as it would in life.
    m_server->setSpeed(1);
    CarStore::Params params;
    params.emplace(QStringLiteral("percent"), JSONValue(90));
    const std::optional<CommandRecord> limit = co_await store->send(
        QStringLiteral("set_charge_limit"), std::move(params), QStringLiteral("Charging to 90 % for a trip"));
    if (limit && limit->state == CommandState::scheduled) {
        line(QStringLiteral("Scheduled \"%1\"; undoing it within its window").arg(limit->title()));
        co_await store->undo(*limit);
        auto it = store->commands().find(limit->id);
        line(QStringLiteral("Now: %1").arg(it == store->commands().end()
                ? QStringLiteral("unknown")
                : QString::fromLatin1(rawValue(it->second.state))));
    } else {
        line(QStringLiteral("Not scheduled: ") + store->lastError().value_or(QString()));
    }
    m_server->setSpeed(speed());
}

QCoro::Task<void> DemoTour::history()
{
    step(QStringLiteral("10. History from the simulated car's readings"));
    // A few simulated days pass so that the car drives, charges and sleeps; the host then
    // back-fills what the server buffered meanwhile, as it does at every start.
    m_server->skip(historyDays * 86400.0);
    const int before = m_host->rowsTaken();
    co_await m_host->backfill();
    line(QStringLiteral("Back-filled %1 readings; the log holds %2 rows")
             .arg(m_host->rowsTaken() - before)
             .arg(m_host->log().rows().size()));

    HostSettings settings(*m_defaults);
    const HistoryReport::Rates rates { settings.homeRatePerKwh(), settings.gasPricePerGallon(), settings.mpg() };
    const std::span<const LogRow> held = m_host->log().rows();
    const HistoryReport report = co_await HistoryReport::gather({ held.begin(), held.end() }, rates, m_service.get(),
        m_service.get(), m_server->now(), QTimeZone::utc(), QStringLiteral("en_US"));
    QString text;
    QTextStream textOut(&text);
    report.printText(textOut);
    textOut.flush();
    for (const QString& l : text.split(u'\n'))
        line(l);
}

void DemoTour::stop()
{
    m_stopped->set();
}

void DemoTour::widget()
{
    step(QStringLiteral("11. The widget"));
    const std::optional<WidgetSnapshot> snapshot = WidgetSnapshot::load();
    if (!snapshot) {
        line(QStringLiteral("No widget snapshot was saved."));
        return;
    }
    line(QStringLiteral("Snapshot for the widget in %1: %2, battery %3")
             .arg(m_folder.configDir(), label(snapshot->mood),
                 snapshot->soc ? QStringLiteral("%1 %").arg(std::lround(*snapshot->soc)) : QStringLiteral("unknown")));

    // Drawn as the desktop draws them, at twice the point size, from the same snapshot;
    // the reading's age is told on the simulated car's clock, which ran days ahead.
    NimboWidget::registerWidgetFonts();
    const Date now = m_server->now();
    const NimboWidget::Provider provider([now] { return now; }, [] { return WidgetSnapshot::load(); });
    for (const auto& [family, name] : { std::pair { NimboWidget::Family::small, QStringLiteral("small") },
             std::pair { NimboWidget::Family::medium, QStringLiteral("medium") } }) {
        const NimboWidget::Entry entry = NimboWidget::currentEntry(provider, family);
        const QString path = m_folder.widgetDir() + QStringLiteral("/widget-") + name + QStringLiteral(".png");
        QImageWriter writer(path, "png");
        if (writer.write(NimboWidget::NimboWidgetView(family, entry, colors(Palette::nimbo), now).render(2)))
            line(QStringLiteral("Drew the %1 widget: %2").arg(name, path));
        else
            line(QStringLiteral("Could not write %1: %2").arg(path, writer.errorString()));
    }
}
