/*
 * Plays a scripted demo in one process: a local server, or a relay in front of a simulated car
 * maker, with a host connected to it and a clock that the tour moves by hand. run() takes the
 * story's steps in order, and the server step has to come first because it creates the clock,
 * server and host that the later steps use. The host's sleeps lead to pass(), which lets the live
 * stream catch up, moves the shared clock and waits again, so days go by in little real time.
 * Phase and snapshot changes arrive as signals and are printed among the steps' own lines.
 */
#include "DemoTour.h"
#include "DemoScenario.h"
#include "HistoryReport.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Client/LiveService.h"
#include "Client/Reachability.h"
#include "FleetSimulator.h"
#include "Foundation/CompanionProgram.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboServer.h"
#include "ReadingsLog/LogRow.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Records/JSONValue.h"
#include "Records/LiveMessage.h"
#include "RelayAccount.h"
#include "RelayStore.h"
#include "SecretBox.h"
#include "SimulatedAccount.h"
#include "SimulatedCar.h"
#include "Stats/CarStats.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include <cmath>
#include <random>

namespace {

// Rounds to a whole number, so 79.6 reads "80 %"; a statistic without a value reads "unknown".
QString percent(const Stat<double>& stat)
{
    const auto v = stat.value();
    return v ? QStringLiteral("%1 %").arg(std::lround(*v)) : QStringLiteral("unknown");
}

} // namespace

// The tour's time. It stands still unless the tour moves it; once it follows the real
// clock it never goes back.
class DemoTour::Clock {
public:
    explicit Clock(Date start)
        : m_now(start)
    {
    }
    // Once m_offset is set, m_now no longer counts and the time is the system's plus that offset.
    Date now() const { return m_offset ? systemNow() + *m_offset : m_now; }
    bool followsRealTime() const { return m_offset.has_value(); }
    // Zero, negative, infinite and NaN steps are ignored, which keeps the standing time from going
    // back or becoming unusable.
    void advance(double seconds)
    {
        if (std::isfinite(seconds) && seconds > 0)
            m_now = m_now + seconds;
    }
    // A moment already passed gives a negative difference, which advance() ignores, so callers
    // need not compare first.
    void advanceTo(Date at) { advance(at - m_now); }
    // From the real now on, or from where the tour is if that lies ahead of it.
    void followRealTime() { m_offset = std::max(0.0, m_now - systemNow()); }

private:
    Date m_now;
    // Seconds the tour runs ahead of the real clock, empty while time stands still. A tour 30 s
    // ahead keeps 30; one that lies behind gets 0 and jumps forward to the real now.
    std::optional<double> m_offset;
};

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

// Indents text by two spaces, but writes an empty line without them. The flush shows each line at
// once, even when a long wait follows.
void DemoTour::line(const QString& text)
{
    if (!text.isEmpty())
        m_out << "  " << text;
    m_out << '\n';
    m_out.flush();
}

// Sets the story's end and the clock before either kind of server is made, because both servers
// are given a function that reads the clock. In relay mode startRelay() does all the rest,
// including the device token.
Result<Done> DemoTour::startServer()
{
    DemoScenario::quietRefusedUpgrades();
    m_end = DemoScenario::end();
    // The clock is held by shared pointer, and the server, the simulated cars and the host each
    // get a copy of it. One advance() therefore moves time for all of them.
    m_clock = std::make_shared<Clock>(DemoScenario::start(m_end, days()));
    if (m_options.relay)
        return startRelay();
    m_server = std::make_unique<NimboServer>(DemoScenario::server(
        m_options.seed, m_clock->now(), [clock = m_clock] { return clock->now(); },
        m_folder.root() + QStringLiteral("/server-token")));
    Result<quint16> port = m_server->start();
    if (!port)
        return fail(port.error().message);
    // The in-process server issued this token; nothing of the owner's keychain is read.
    qputenv("NIMBO_DEVICE_TOKEN", m_server->deviceToken().toUtf8());
    return Done {};
}

// The order matters: the simulated car maker must run before its addresses can go into the
// settings, the settings name the key file and database to open, and the secret and the device
// token must be stored before the store moves into the account.
Result<Done> DemoTour::startRelay()
{
    FleetSimOptions fleet;
    fleet.vehicles = DemoScenario::vehicles;
    fleet.seed = m_options.seed;
    fleet.clock = [clock = m_clock] { return clock->now(); };
    fleet.start = m_clock->now();
    m_fleet = std::make_unique<FleetSimulator>(fleet);
    if (auto started = m_fleet->start(); !started)
        return fail(QStringLiteral("The simulated car maker did not start: ") + started.error().message);
    // The owner has yet to approve the relay's key in the car.
    m_fleet->setKeyPaired(false);

    // The car maker sends the browser back to the relay's public address, which must be
    // known before the relay listens: a free port, taken at once.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return fail(QStringLiteral("No free port on 127.0.0.1: ") + probe.errorString());
    // The port has to be read while the probe still listens, since serverPort() gives 0 after
    // close(). Closing it then frees the port for the server started below.
    const quint16 port = probe.serverPort();
    probe.close();

    // The settings an owner writes into relay.json, pointed at the simulated car maker.
    const QString settingsJson
        = QStringLiteral("{\"listen\": \"127.0.0.1:%1\", \"publicURL\": \"http://127.0.0.1:%1\", "
                         "\"apiURL\": \"%2\", \"authURL\": \"%3\", \"clientID\": \"%4\", "
                         "\"domain\": \"nimbo.example.org\", \"database\": \"relay.sqlite\", "
                         "\"keyFile\": \"relay.key\"}")
              .arg(port)
              .arg(m_fleet->apiUrl().toString(), m_fleet->authUrl().toString(), fleet.clientId);
    auto settings = RelaySettings::parse(settingsJson.toUtf8(), m_folder.root() + QStringLiteral("/relay"));
    if (!settings)
        return fail(settings.error().message);
    auto box = SecretBox::open(settings->keyFile);
    if (!box)
        return fail(box.error().message);
    auto store = RelayStore::open(settings->database, *box);
    if (!store)
        return fail(store.error().message);
    if (auto put = (*store)->putSecrets({ { QStringLiteral("client_secret"), fleet.clientSecret.toUtf8() } }); !put)
        return fail(put.error().message);
    // What `nimbo-server --fleet relay.json --new-device demo` prints.
    auto token = (*store)->addDevice(QStringLiteral("demo"), m_clock->now());
    if (!token)
        return fail(token.error().message);
    // This moves the store into the account, so nothing after this line may use it through the
    // local variable.
    auto account
        = std::make_unique<RelayAccount>(*settings, std::move(*store), [clock = m_clock] { return clock->now(); });
    // A plain pointer taken before ownership passes to the server. It is valid only as long as
    // m_server keeps the account, and it stays null without a relay, which settle() and history()
    // test for.
    m_relay = account.get();
    m_server
        = std::make_unique<NimboServer>(std::move(account), Listening { QHostAddress(QHostAddress::LocalHost), port });
    if (auto listening = m_server->start(); !listening)
        return fail(listening.error().message);
    // Has to be in place before buildHost() creates the service, just as startServer() does it for
    // the plain server.
    qputenv("NIMBO_DEVICE_TOKEN", token->toUtf8());
    return Done {};
}

// Looks through the simulated cars for the VIN and gives nothing if none matches. It needs
// m_fleet, so callers must check for relay mode first.
std::optional<Coord> DemoTour::relayCarsHome(const QString& vin)
{
    for (int i = 0; i < m_fleet->carCount(); ++i)
        if (m_fleet->car(i).vin() == vin)
            return m_fleet->car(i).home();
    return std::nullopt;
}

// Stands in for the owner's browser. A page that m_browser takes on loads in the background, and
// settle() waits for it; for any other address the tour only says what would happen and, in relay
// mode, approves the key.
void DemoTour::open(const QUrl& url)
{
    if (!m_browser.open(url)) {
        line(QStringLiteral("(A real owner's browser would open %1 now.)").arg(url.toString()));
        if (m_fleet) {
            line(
                QStringLiteral("(The owner approves the relay's key in the car maker's phone app; the demo does it.)"));
            // Ends the unpaired state that startRelay() set up. Without the relay there is no
            // simulated key to approve.
            m_fleet->setKeyPaired(true);
        }
        return;
    }
    // The simulated car maker's sign-in page, too, completes by itself: it signs the owner
    // in and sends the browser back to the relay.
    line(QStringLiteral("Opening %1 (the demo's sign-in page completes by itself)").arg(url.toString()));
}

// Needs a started server, whose address the service takes. The options must be complete before
// they move into the host, and the two callbacks are attached before take() starts the host, so
// that no early frame or phase goes uncounted.
void DemoTour::buildHost()
{
    m_network = std::make_unique<QNetworkAccessManager>();
    // The service gets a plain pointer to the network manager, which m_network has to keep alive
    // for as long as requests are made. The same service object then fills two roles in the host's
    // options.
    m_service = std::make_shared<LiveService>(m_server->baseUrl(), m_network.get());
    Host::Options options;
    options.link = m_service;
    options.service = m_service;
    m_defaults = std::shared_ptr<SettingsStore>(FileSettingsStore::app());
    // The demo owner's home and numbers, in the demo's own settings. The relay's cars are
    // known only once the owner has signed in: its owner's home is set on choosing.
    if (Result<Done> set
        = DemoScenario::setUpOwner(*m_defaults, m_fleet ? std::nullopt : DemoScenario::home(*m_server));
        !set)
        line(set.error().message);
    // Read back from the settings, so setUpOwner() must have run first. In relay mode it was given
    // no home, and chooseCar() supplies one later.
    options.home = HostSettings(*m_defaults).home();
    options.defaults = m_defaults;
    options.shared = std::shared_ptr<SettingsStore>(FileSettingsStore::suite(WidgetSnapshot::suite));
    options.readingsPath = ReadingsLog::defaultURL();
    options.now = [clock = m_clock] { return clock->now(); };
    // From here the host's waits run on the tour's time: a sleep of an hour returns as soon as
    // pass() has moved the clock by 3600 s and the stream has settled.
    options.sleep = [this](double seconds, CancellationToken cancel) { return pass(seconds, std::move(cancel)); };
    // The generator is shared because copying the function would otherwise copy its state, and two
    // copies would then repeat the same numbers. Seeding it from the options gives the same
    // sequence for the same seed.
    auto random = std::make_shared<std::mt19937_64>(m_options.seed);
    options.random = [random] { return std::uniform_real_distribution<double>(0, 1)(*random); };
    options.openURL = [this](const QUrl& url) { open(url); };
    options.followNetwork = followReachability;
    m_host = std::make_unique<Host>(std::move(options));
    // settle() compares this count with the number of frames the server has sent, so each message
    // must add exactly one.
    m_host->store()->onMessage = [this](const LiveMessage&) { ++m_framesApplied; };
    // The host is the context object, so this connection ends when the host is destroyed.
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

// Waits until nothing is under way: no page loading, no relay work, no live stream due and no
// frame unread. The limit is measured on the system clock because the tour's own clock stands
// still meanwhile; when it runs out the tour goes on with a notice.
QCoro::Task<void> DemoTour::settle()
{
    const Date until = systemNow() + settleLimit;
    while (systemNow() < until) {
        m_server->catchUp();
        const bool relaying = m_relay && m_relay->busy();
        // A refused live stream tries again a second later in real time, which a fast tour
        // would outrun: once the server takes one, the tour waits for it.
        const bool streamDue = m_server->liveConnections() == 0 && m_server->acceptsLive();
        // All conditions must hold in the same turn. With 5 frames sent and 4 applied, for
        // instance, the loop goes round again.
        if (!m_browser.loading() && !relaying && !streamDue && m_framesApplied >= m_server->liveFramesSent())
            co_return;
        // A short real sleep returns to the event loop, where the awaited frames and replies are
        // delivered. A loop without it would never see them arrive.
        co_await sleepFor(0.002, {});
    }
    line(QStringLiteral("(The live stream fell behind; going on without waiting for it.)"));
}

// The first settle() finishes what belongs to the old time, the second lets the effects of the new
// time arrive before the caller goes on. In real-time mode this is an ordinary sleep.
QCoro::Task<SleepResult> DemoTour::pass(double seconds, CancellationToken cancel)
{
    if (m_clock->followsRealTime())
        co_return co_await sleepFor(seconds, cancel);
    co_await settle();
    // Either settle() may suspend, and a cancellation can come in meanwhile, so it is checked
    // after both. Cancelled here, the wait leaves the clock where it was.
    if (cancel.isCancelled())
        co_return Unexpected { Cancelled {} };
    m_clock->advance(seconds);
    co_await settle();
    if (cancel.isCancelled())
        co_return Unexpected { Cancelled {} };
    co_return Done {};
}

// Moves the tour's time in steps until done() holds or the limit is reached. The condition is
// tested before each step, so one that already holds costs no time. The last step may go past the
// limit: with a step of 60 and a limit of 90, up to 120 s pass.
QCoro::Task<bool> DemoTour::passUntil(double step, double limit, std::function<bool()> done)
{
    for (double passed = 0; !done() && passed < limit; passed += step)
        co_await pass(step, {});
    // Asked once more, so a condition met during the last step still counts.
    co_return done();
}

// A pause in real time for the reader's sake; it does not move the tour's clock, and the fast
// option leaves it out.
QCoro::Task<void> DemoTour::pace()
{
    if (!m_options.fast)
        co_await sleepFor(0.7, {});
}

// The first step that returns false ends the tour with exit status 1, and finish() with its
// summary is then skipped.
QCoro::Task<int> DemoTour::run()
{
    for (const DemoScenario::StoryStep& step : DemoScenario::story())
        if (!co_await take(step.step))
            co_return 1;
    co_return co_await finish();
}

QCoro::Task<void> DemoTour::begin(DemoScenario::Step step)
{
    co_await pace();
    heading(step);
}

// The parameter is not called step because that would hide the method step() called here.
void DemoTour::heading(DemoScenario::Step which)
{
    step(DemoScenario::heading(which, m_options.relay));
}

// Prints the heading and taps only if the connection is in the given phase. A car that is already
// awake thus skips the wake step without a trace.
QCoro::Task<void> DemoTour::tapWhile(
    DemoScenario::Step step, ConnectionPhase::Case phase, QCoro::Task<void> (CarConnection::*tap)())
{
    CarConnection& connection = m_host->connection();
    if (connection.phase().kind() != phase)
        co_return;
    co_await begin(step);
    co_await (connection.*tap)();
}

// Returns false only where the later steps could not work: when the setup failed or the car did
// not connect.
QCoro::Task<bool> DemoTour::take(DemoScenario::Step step)
{
    using Step = DemoScenario::Step;
    using Case = ConnectionPhase::Case;
    switch (step) {
    case Step::server:
        heading(step);
        co_return setUp();
    case Step::connection:
        co_await begin(step);
        co_await m_host->start();
        co_return true;
    case Step::signIn:
        co_await tapWhile(step, Case::signedOut, &CarConnection::connectTapped);
        co_return true;
    case Step::chooseCar:
        co_await chooseCar();
        co_return true;
    case Step::approveKey:
        co_await tapWhile(step, Case::pairingKey, &CarConnection::approveKeyTapped);
        co_return true;
    case Step::wake:
        co_await tapWhile(step, Case::asleep, &CarConnection::wakeTapped);
        // Checked even when tapWhile() had nothing to do, because the steps from the first read on
        // need a connected car.
        if (m_host->connection().phase().kind() != Case::connected) {
            line(QStringLiteral("The car did not connect; the demo stops here."));
            co_return false;
        }
        co_return true;
    case Step::firstRead:
        co_await begin(step);
        firstRead();
        co_return true;
    case Step::command:
        co_await begin(step);
        co_await commandAndUndo();
        co_return true;
    case Step::live:
        co_await begin(step);
        co_await liveUpdates();
        co_return true;
    case Step::history:
        co_await begin(step);
        co_await history();
        co_return true;
    case Step::widget:
        // Pauses without begin(), since the refresh has to come between the pause and the heading.
        co_await pace();
        // The days went by in back-filled readings; one more read shows the car as it is now,
        // so the widget does not show the last live read of days ago.
        co_await m_host->connection().refresh();
        heading(step);
        widget();
        co_return true;
    }
    co_return true;
}

bool DemoTour::setUp()
{
    if (Result<Done> started = startServer(); !started) {
        line(QStringLiteral("The server did not start: ") + started.error().message);
        return false;
    }
    if (m_fleet)
        line(QStringLiteral("The simulated car maker's Fleet API and sign-in: %1").arg(m_fleet->apiUrl().toString()));
    line(QStringLiteral("Listening on %1; the cars' story starts %2 days ago (seed %3)")
             .arg(m_server->baseUrl().toString())
             .arg(days())
             .arg(m_options.seed));
    buildHost();
    return true;
}

// Does nothing unless the account leaves a choice of cars. Otherwise it lists them, takes the
// first one and stays in select() while the key is being approved.
QCoro::Task<void> DemoTour::chooseCar()
{
    CarConnection& connection = m_host->connection();
    const auto* choosing = connection.phase().as<ConnectionPhase::SelectingVehicle>();
    if (!choosing)
        co_return;
    // A copy, because choosing points into the current phase, which may be replaced while the
    // coroutine is suspended.
    const std::vector<VehicleChoice> choices = choosing->choices;
    co_await begin(DemoScenario::Step::chooseCar);
    for (const VehicleChoice& choice : choices)
        line(
            QStringLiteral("On the account: %1 (%2)").arg(choice.label(), QString::fromLatin1(rawValue(choice.state))));
    const VehicleChoice chosen = choices.front();
    line(QStringLiteral("Choosing %1").arg(chosen.label()));
    // After the choice the app asks the server until the car approved the key, while
    // the owner approves it in the phone app.
    const QMetaObject::Connection approving
        = QObject::connect(&connection, &CarConnection::phaseChanged, &connection, [this, &connection] {
              // The handler sees every phase change during select() and acts only on the one that
              // waits for the key.
              if (connection.phase().kind() != ConnectionPhase::Case::pairingKey)
                  return;
              heading(DemoScenario::Step::approveKey);
              line(QStringLiteral("(The owner opens %1 in the car maker's phone app and approves the key; the demo "
                                  "does it. Nimbo sees it at its next question to the server.)")
                       .arg(connection.pairingLink().toString()));
              if (m_fleet)
                  m_fleet->setKeyPaired(true);
          });
    co_await connection.select(chosen);
    // Ended here so that a later return to the pairing phase does not print the heading and
    // approve the key a second time.
    QObject::disconnect(approving);
    // The relay's owner lives where the chosen car sleeps, so its home charging is priced.
    if (const std::optional<Coord> home = m_fleet ? relayCarsHome(chosen.vin) : std::nullopt) {
        // The home goes to two places: into the settings, and directly to the host, which was
        // given its home when it was built.
        HostSettings(*m_defaults).set(QStringLiteral("home"), QStringLiteral("%1,%2").arg(home->lat).arg(home->lon));
        m_host->setHome(*home);
    }
}

// Relies on take() having stopped the demo if the car did not connect, since the statistics are
// read straight from the connection.
void DemoTour::firstRead()
{
    const CarConnection& connection = m_host->connection();
    const CarStats& stats = *connection.stats();
    line(QStringLiteral("%1: battery %2, %3")
             .arg(stats.name.value().value_or(QStringLiteral("The car")), percent(stats.battery),
                 label(stats.mood(connection.carState()))));
    // The hour is counted on the tour's clock, the one the host was given as its own.
    line(QStringLiteral("Wakes in the last hour: %1").arg(connection.wakes().count(m_clock->now() - 3600)));
    if (m_host->snapshot())
        line(QStringLiteral("Widget snapshot saved to %1").arg(m_folder.configDir()));
}

// Prints the summary and then returns 0, at once or, with keepRunning, only after stop() has been
// called. The bill appears in relay mode alone, where the simulated car maker counts the calls.
QCoro::Task<int> DemoTour::finish()
{
    if (m_fleet) {
        const FleetSimulator::Counts calls = m_fleet->counts();
        step(QStringLiteral("What the car maker would bill"));
        line(QStringLiteral("%1 data reads, %2 wakes and %3 commands over %4 days; %5 free checks of whether the car "
                            "was awake, which let it sleep")
                 .arg(calls.data)
                 .arg(calls.wakes)
                 .arg(calls.commands)
                 .arg(days())
                 .arg(calls.free));
    }

    step(QStringLiteral("Done"));
    line(QStringLiteral("Readings: %1 rows in %2").arg(m_host->log().rows().size()).arg(m_host->log().url()));

    step(QStringLiteral("Next"));
    if (!m_options.keepRunning)
        line(QStringLiteral("See the widget follow the car live: run the demo again with --keep-running."));
    if (m_fleet)
        line(QStringLiteral(
            "Serve your own car: README, \"Run your own Nimbo service\", sets up nimbo-server --fleet."));
    line(QStringLiteral("Connect your own car: `nimbo settings set server https://...` with your Nimbo server,"));
    line(QStringLiteral("then `nimbo connect`, and keep `nimbo run` going; `nimbo --help` lists everything."));
    if (m_options.keepRunning) {
        // The story caught up with the real time; from here on the car lives in it.
        m_clock->followRealTime();
        // Brings the server up to the time the clock has just taken on, before the text says that
        // everything runs in real time.
        m_server->catchUp();
        step(QStringLiteral("Still running"));
        line(QStringLiteral("The server and the host keep running, and the car lives on in real time."));
        line(QStringLiteral("Watch the widget in another terminal with"));
        const QString widget = QStringLiteral("nimbo-widget");
        const Result<QString> program = CompanionProgram::find(widget);
        line(QStringLiteral("  NIMBO_CONFIG_DIR=%1 %2")
                 .arg(m_folder.configDir(), program ? CompanionProgram::shownName(widget, *program) : widget));
        line(QStringLiteral("Stop with Ctrl-C."));
        m_waiting = true;
        // The local copy keeps the event alive for as long as this coroutine is suspended on it.
        std::shared_ptr<AsyncEvent> stopped = m_stopped;
        co_await *stopped;
        m_host->stop();
    }
    co_return 0;
}
// Shows two courses of a command: one that is sent and then confirmed by the car, and one that is
// scheduled and undone before it goes out.
QCoro::Task<void> DemoTour::commandAndUndo()
{
    CarStore* store = m_host->store();
    const std::optional<CommandRecord> climate = co_await store->send(
        QStringLiteral("auto_conditioning_start"), {}, QStringLiteral("Warming the cabin for the demo"));
    if (!climate || climate->state == CommandState::refused) {
        // The store's own error comes first, then the refusal noted in the record; if both are
        // missing the reason stays empty.
        line(QStringLiteral("Not sent: ")
            + store->lastError().value_or(climate ? climate->refusal.value_or(QString()) : QString()));
        co_return;
    }
    line(QStringLiteral("Sent \"%1\": %2").arg(climate->title(), QString::fromLatin1(rawValue(climate->state))));
    const QString id = climate->id;
    // Moves up to 120 s of tour time in steps of one second. The record is looked up by id each
    // time because climate holds the state as it was when send() returned.
    const bool confirmed = co_await passUntil(1, 120, [&] {
        auto it = store->commands().find(id);
        return it != store->commands().end() && it->second.state == CommandState::sent;
    });
    line(confirmed ? QStringLiteral("The car confirmed it: sent.")
                   : QStringLiteral("The car did not confirm it in time."));

    // Time stands still until the tour moves it, so the owner's undo is always in time.
    CarStore::Params params;
    params.emplace(QStringLiteral("percent"), JSONValue(90));
    const std::optional<CommandRecord> limit = co_await store->send(
        QStringLiteral("set_charge_limit"), std::move(params), QStringLiteral("Charging to 90 % for a trip"));
    // Only a command still in its waiting window can be undone here; any other outcome is reported
    // as not scheduled.
    if (limit && limit->state == CommandState::scheduled) {
        line(QStringLiteral("Scheduled \"%1\"; undoing it within its window").arg(limit->title()));
        co_await store->undo(*limit);
        // Looked up again after the undo, since limit still holds the scheduled state.
        auto it = store->commands().find(limit->id);
        line(QStringLiteral("Now: %1").arg(it == store->commands().end()
                ? QStringLiteral("unknown")
                : QString::fromLatin1(rawValue(it->second.state))));
    } else {
        line(QStringLiteral("Not scheduled: ") + store->lastError().value_or(QString()));
    }
}

// Lets time pass a minute at a time and prints the snapshots that read differently from the last
// one shown. It ends after three such changes or after liveHours of tour time.
QCoro::Task<void> DemoTour::liveUpdates()
{
    CarStore* store = m_host->store();
    // Gives an empty text until the store has a snapshot, so the first one to arrive counts as a
    // change.
    const auto describe = [store] {
        if (!store->snapshot())
            return QString();
        const Snapshot& s = *store->snapshot();
        return QStringLiteral("%1: %2, battery %3")
            .arg(s.state.name.value_or(QStringLiteral("The car")), label(s.mood),
                s.state.soc ? QStringLiteral("%1 %").arg(std::lround(*s.state.soc)) : QStringLiteral("unknown"));
    };
    // Only what changed: the stream repeats the state every half minute while the car is awake.
    QString shown = describe();
    int updates = 0;
    const Date since = m_clock->now();
    // The handler refers to local variables of this coroutine, so it must be disconnected before
    // the method returns.
    QMetaObject::Connection watching = QObject::connect(store, &CarStore::snapshotChanged, store, [&] {
        const QString text = describe();
        if (text == shown)
            return;
        shown = text;
        ++updates;
        // Counts tour time from the start of this step, rounded to whole minutes: 150 s make 2.5
        // and read "3 min later".
        line(QStringLiteral("%1 min later: %2").arg(std::lround((m_clock->now() - since) / 60)).arg(text));
    });
    const bool streamed = co_await passUntil(60, liveHours * 3600.0, [&] { return updates >= 3; });
    QObject::disconnect(watching);
    // Said only if nothing changed at all; after one or two changes the lines already printed
    // speak for themselves.
    if (!streamed && updates == 0)
        line(QStringLiteral("The car stayed as it was for %1 hours.").arg(liveHours));
}

QCoro::Task<void> DemoTour::history()
{
    // The rest of the days pass at once, up to the real now, so that the car drives,
    // charges and sleeps; the host then back-fills what the server buffered meanwhile,
    // as it does at every start, and takes in the live stream's news.
    const int streamed = m_host->rowsTaken();
    if (m_relay) {
        // The relay reads the car by itself, on its own cadence: time moves from one of its
        // reads to the next.
        while (m_clock->now() < m_end) {
            // Goes to the relay's next read, but at least one second on, so the loop always
            // advances, and never past the end. From 1000, a read due at 990 leads to 1001; one
            // due at 5000 with the end at 3000 leads to 3000.
            m_clock->advanceTo(std::min(m_end, std::max(m_clock->now() + 1.0, m_relay->nextPoll())));
            co_await settle();
        }
    }
    // Without a relay this is the one jump over all the remaining days; after the loop above the
    // clock is already there and the call changes nothing.
    m_clock->advanceTo(m_end);
    co_await settle();
    const int before = m_host->rowsTaken();
    co_await m_host->backfill();
    line(QStringLiteral("The live stream brought %1 readings as the days passed; the back-fill found %2 more; "
                        "the log holds %3 rows")
             .arg(before - streamed)
             .arg(m_host->rowsTaken() - before)
             .arg(m_host->log().rows().size()));

    HostSettings settings(*m_defaults);
    const OwnerRates rates = settings.rates();
    // The time zone and locale are fixed, so the report does not depend on the settings of the
    // machine it runs on.
    const HistoryReport report = co_await HistoryReport::gather(m_host->log().rows(), rates, m_service.get(),
        m_service.get(), m_clock->now(), QTimeZone::utc(), QStringLiteral("en_US"));
    QString text;
    QTextStream textOut(&text);
    report.printText(textOut);
    // The stream buffers, so text is complete only after the flush. It is then split so that
    // line() can indent every row of the report.
    textOut.flush();
    for (const QString& l : text.split(u'\n'))
        line(l);
}

// Only wakes finish(), which then stops the host itself; nothing is torn down here.
void DemoTour::stop()
{
    m_stopped->set();
}

// Works from the saved snapshot, not from the host's memory, and draws each size in a separate
// process. One that fails is reported, and the next is still tried.
void DemoTour::widget()
{
    const std::optional<WidgetSnapshot> snapshot = WidgetSnapshot::load();
    if (!snapshot) {
        line(QStringLiteral("No widget snapshot was saved."));
        return;
    }
    line(QStringLiteral("Snapshot for the widget in %1: %2, battery %3")
             .arg(m_folder.configDir(), label(snapshot->mood),
                 snapshot->soc ? QStringLiteral("%1 %").arg(std::lround(*snapshot->soc)) : QStringLiteral("unknown")));

    // Drawn by nimbo-widget as the desktop draws them, at twice the point size, from the
    // same snapshot and at the simulation's now, so one seed gives the same pictures.
    const Result<QString> program = CompanionProgram::find(QStringLiteral("nimbo-widget"));
    if (!program) {
        line(QStringLiteral("Could not draw the widget: %1").arg(program.error().message));
        return;
    }
    // Seventeen significant digits carry a double over exactly. The default of six would turn
    // 1700000123 into 1.7e+09 and move the picture's time by minutes.
    const QString now = QString::number(m_clock->now().unixSeconds(), 'g', 17);
    for (const QString& name : { QStringLiteral("small"), QStringLiteral("medium") }) {
        const QString path = m_folder.widgetDir() + QStringLiteral("/widget-") + name + QStringLiteral(".png");
        QProcess draw;
        draw.start(*program,
            { QStringLiteral("--render"), path, QStringLiteral("--family"), name, QStringLiteral("--scale"),
                QStringLiteral("2"), QStringLiteral("--now"), now, QStringLiteral("--palette"),
                QStringLiteral("nimbo") });
        // waitForFinished() takes milliseconds and is also false if the program never started. The
        // exit code means something only after a normal exit, so that is tested first.
        const bool drawn = draw.waitForFinished(widgetLimitSeconds * 1000) && draw.exitStatus() == QProcess::NormalExit
            && draw.exitCode() == 0;
        if (drawn) {
            line(QStringLiteral("Drew the %1 widget: %2").arg(name, path));
            continue;
        }
        // Keeps just the first line of the error output so that the notice fits one line; if there
        // is none, the process's own error text is used.
        const QString why = QString::fromLocal8Bit(draw.readAllStandardError()).trimmed().section(u'\n', 0, 0);
        line(QStringLiteral("Could not draw the %1 widget: %2").arg(name, why.isEmpty() ? draw.errorString() : why));
        // After a timeout the program is still running, so it is ended and waited for before draw
        // goes out of scope. If it has already finished, both calls have nothing to do.
        draw.kill();
        draw.waitForFinished();
    }
}
