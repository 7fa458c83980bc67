#include "Tour.h"

#include "AccessibilityTree.h"
#include "AppHost.h"
#include "AppWindow.h"
#include "CarScreen.h"
#include "ChargingScreen.h"
#include "CommandsScreen.h"
#include "DemoFolder.h"
#include "DemoScenario.h"
#include "DrivesCard.h"
#include "HistoryPlace.h"
#include "Keychain.h"
#include "SetupView.h"
#include "SpendCard.h"
#include "StatementCard.h"
#include "TimelineCard.h"
#include "TrendsCard.h"

#include "ApiReply.h"
#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "CarStore/WidgetSnapshot.h"
#include "Design/Buttons.h"
#include "Design/CenteredScreen.h"
#include "Design/Rise.h"
#include "Design/Theme.h"
#include "Foundation/HostSettings.h"
#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "NimboServer.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Records/CommandRecord.h"
#include "SimulatedAccount.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSaveFile>

namespace {
// Simulated seconds per real second while the tour sets up and wakes the car.
constexpr double speed = 120;
} // namespace

void paceOnServer(AppHost::Options& options, NimboServer& server, std::shared_ptr<PacedClock> clock)
{
    options.now = [server = &server] { return server->now(); };
    options.sleep = [clock = std::move(clock)](double seconds, CancellationToken cancel) {
        return sleepFor(seconds / clock->speed(), cancel);
    };
}

Result<CommandRecord> proposeOnServer(NimboServer& server, const QString& command, const QString& reason)
{
    const auto body = JSONTree::object({ { "command", JSONTree(command) }, { "reason", JSONTree(reason) } }).encode();
    if (!body)
        return fail(body.error().message);
    const ApiReply reply
        = server.account().handleAdmin({ QStringLiteral("POST"), QStringLiteral("/admin/propose"), {}, *body });
    const auto tree = JSONTree::decode(reply.body);
    if (reply.status != 200 || !tree)
        return fail(QStringLiteral("The server did not file the proposal: %1").arg(QString::fromUtf8(reply.body)));
    return Json::fromTree<CommandRecord>(*tree);
}

AppTour::AppTour(QString outDir, double scale, QTextStream& out)
    : m_outDir(std::move(outDir))
    , m_scale(scale)
    , m_out(out)
    , m_browser(std::make_unique<DemoBrowser>())
{
}

AppTour::~AppTour()
{
    // The window goes before the host it shows.
    m_window.reset();
    m_app.reset();
}

void AppTour::line(const QString& text)
{
    m_out << text << '\n';
    m_out.flush();
}

QCoro::Task<bool> AppTour::reach(const QString& what, std::function<bool()> done, double seconds)
{
    const Date until = systemNow() + seconds;
    while (!done()) {
        if (systemNow() >= until) {
            line(QStringLiteral("Did not reach %1 within %2 s.").arg(what).arg(seconds));
            co_return false;
        }
        co_await sleepFor(0.05, {});
    }
    // Entrances finish before the picture. Each plays from its first frame, which a busy
    // machine may draw late.
    co_await sleepFor(0.5, {});
    const Date settled = systemNow() + 5;
    while (Rise::playing(m_window.get()) && systemNow() < settled)
        co_await sleepFor(0.05, {});
    co_return true;
}

bool AppTour::shoot(const QString& name)
{
    QImage image(m_window->size() * m_scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(m_scale);
    image.fill(Theme::of(m_window.get()).c().canvas);
    m_window->render(&image);
    const QString path = QDir(m_outDir).filePath(name + QStringLiteral(".png"));
    if (!image.save(path, "png")) {
        line(QStringLiteral("Could not write %1.").arg(path));
        return false;
    }
    JSONTree::Array elements;
    for (const AccessibleElement& e : AccessibilityTree::interactive(m_window.get()))
        elements.push_back(JSONTree::object({ { "role", JSONTree(e.role) }, { "name", JSONTree(e.name) } }));
    m_screens.emplace_back(name.toStdString(), JSONTree(std::move(elements)));
    line(QStringLiteral("Saved %1").arg(path));
    return true;
}

QCoro::Task<int> AppTour::run()
{
    for (const DemoScenario::StoryStep& step : DemoScenario::story())
        if (!co_await take(step.step))
            co_return 1;

    m_window->showPlace(AppWindow::Place::settings);
    if (!co_await reach(
            QStringLiteral("the settings"), [] { return true; }, 10)
        || !shoot(QStringLiteral("settings")))
        co_return 1;
    const auto json = JSONTree(JSONTree::Object { { "screens", JSONTree(std::move(m_screens)) } }).encodeIndented();
    QSaveFile file(QDir(m_outDir).filePath(QStringLiteral("accessibility.json")));
    if (!json || !file.open(QIODevice::WriteOnly) || file.write(*json) < 0 || !file.commit()) {
        line(QStringLiteral("Could not write accessibility.json: %1")
                 .arg(json ? file.errorString() : json.error().message));
        co_return 1;
    }
    line(QStringLiteral("Saved %1").arg(file.fileName()));
    m_app->stop();
    co_return 0;
}

QCoro::Task<bool> AppTour::take(DemoScenario::Step step)
{
    using Step = DemoScenario::Step;
    SetupView* setup = m_window ? m_window->setup() : nullptr;
    switch (step) {
    case Step::server:
        co_return setUp();
    case Step::connection:
        if (!co_await reachSetup(QStringLiteral("the server screen"), "server", QStringLiteral("setup-server")))
            co_return false;
        setup->field()->setText(m_server->baseUrl().toString());
        setup->primaryButton()->click();
        if (!co_await reachSetup(QStringLiteral("the token screen"), "token", QStringLiteral("setup-token")))
            co_return false;
        setup->field()->setText(m_server->deviceToken());
        setup->primaryButton()->click();
        co_return true;
    case Step::signIn:
        if (!co_await reachSetup(QStringLiteral("the sign-in screen"), "signedOut", QStringLiteral("setup-signin")))
            co_return false;
        setup->primaryButton()->click();
        co_return true;
    case Step::chooseCar:
        if (!co_await reachSetup(
                QStringLiteral("the choice of car"), "selectingVehicle", QStringLiteral("setup-choose")))
            co_return false;
        for (NimboButton* pick : setup->screen()->findChildren<NimboButton*>())
            if (pick->accessibleDescription() == u"Watch this car") {
                pick->click();
                break;
            }
        co_return true;
    case Step::approveKey: {
        // The simulated car approves the key by itself, at the app's third question, and the
        // screen moves on without a press: the clock slows so that the picture comes first.
        m_clock->setSpeed(4);
        const bool shot
            = co_await reachSetup(QStringLiteral("the key approval"), "pairingKey", QStringLiteral("setup-pairing"));
        m_clock->setSpeed(speed);
        co_return shot;
    }
    case Step::wake:
        co_return co_await wake();
    case Step::firstRead:
        co_return co_await firstRead();
    case Step::command:
        co_return co_await command();
    // The car place follows the stream all along, and the widget is drawn by `nimbo demo`:
    // neither has a picture of its own here.
    case Step::live:
    case Step::widget:
        co_return true;
    case Step::history:
        co_return co_await history();
    }
    co_return true;
}

bool AppTour::setUp()
{
    if (!QDir().mkpath(m_outDir)) {
        line(QStringLiteral("Cannot create the folder %1.").arg(m_outDir));
        return false;
    }
    Result<DemoFolder> folder = DemoFolder::prepare(QDir(m_outDir).filePath(QStringLiteral("state")));
    if (!folder) {
        line(folder.error().message);
        return false;
    }
    folder->useForThisProcess();

    DemoScenario::quietRefusedUpgrades();
    m_end = DemoScenario::end();
    m_clock = std::make_shared<PacedClock>(DemoScenario::start(m_end), speed);
    m_server = std::make_unique<NimboServer>(DemoScenario::server(
        1, m_clock->now(), [clock = m_clock] { return clock->now(); },
        folder->root() + QStringLiteral("/server-token")));
    if (Result<quint16> port = m_server->start(); !port) {
        line(QStringLiteral("The reference server did not start: ") + port.error().message);
        return false;
    }

    AppHost::Options app;
    app.defaults = std::shared_ptr<SettingsStore>(FileSettingsStore::app());
    // The owner's home and numbers, as they would have set them: the history's money needs them.
    if (Result<Done> set = DemoScenario::setUpOwner(*app.defaults, DemoScenario::home(*m_server)); !set) {
        line(set.error().message);
        return false;
    }
    app.shared = std::shared_ptr<SettingsStore>(FileSettingsStore::suite(WidgetSnapshot::suite));
    app.readingsPath = ReadingsLog::defaultURL();
    app.keychain = std::make_shared<ProcessKeychain>();
    paceOnServer(app, *m_server, m_clock);
    app.openURL = [this](const QUrl& url) { m_browser->open(url); };
    m_app = std::make_unique<AppHost>(std::move(app));
    m_window = std::make_unique<AppWindow>(*m_app);
    m_window->resize(760, 640);
    m_window->show();
    m_app->start();
    return true;
}

QCoro::Task<bool> AppTour::reachSetup(const QString& what, const char* screen, const QString& picture)
{
    SetupView* setup = m_window->setup();
    co_return co_await reach(what, [setup, screen] { return setup->screenKey() == QLatin1String(screen); })
        && shoot(picture);
}

QCoro::Task<bool> AppTour::wake()
{
    CarConnection& connection = m_app->host()->connection();
    if (!co_await reach(
            QStringLiteral("the car"), [this] { return !m_window->showingSetup(); }, 90))
        co_return false;
    if (connection.phase().kind() != ConnectionPhase::Case::connected)
        m_window->car()->wakeButton()->click();
    co_return co_await reach(
        QStringLiteral("a connected car"),
        [&connection] { return connection.phase().kind() == ConnectionPhase::Case::connected; }, 90);
}

QCoro::Task<bool> AppTour::firstRead()
{
    // The month went by while the owner was away: the story leaps to the real now, the
    // host back-fills what the server buffered meanwhile and reads the car as it is now.
    // The car slept meanwhile, so the owner wakes it to see it as it is now; the clock
    // hurries through the wake, then goes at real time.
    m_clock->jumpTo(m_end, 60);
    m_server->catchUp();
    co_await m_app->host()->backfill();
    co_await m_app->host()->connection().wakeTapped();
    m_clock->setSpeed(1);
    m_window->showPlace(AppWindow::Place::car);
    co_return shoot(QStringLiteral("car"));
}

QCoro::Task<bool> AppTour::command()
{
    // A proposal from the server and a command of the owner's inside its undo window,
    // on the simulated clock at real speed so that the window stays open for the picture.
    if (auto proposed = proposeOnServer(*m_server, QStringLiteral("auto_conditioning_start"),
            QStringLiteral("The cabin is 88 \u00b0F; cooling it before your 8:10 departure."));
        !proposed) {
        line(proposed.error().message);
        co_return false;
    }
    CommandsScreen* commands = m_window->commands();
    m_window->showPlace(AppWindow::Place::commands);
    if (auto* limit = commands->findChild<QDoubleSpinBox*>(); limit && limit->accessibleName() == u"Charge limit")
        limit->setValue(90);
    commands->commandButton(QStringLiteral("set_charge_limit"))->click();
    CarStore* store = m_app->host()->store();
    co_return co_await reach(
        QStringLiteral("the commands"),
        [store] { return !store->pendingConfirm().empty() && store->inUndoWindow().has_value(); }, 30)
        && shoot(QStringLiteral("commands"));
}

QCoro::Task<bool> AppTour::history()
{
    // The month's history: charging and savings first, then the statement and the spend.
    HistoryPlace* history = m_window->history();
    m_window->showPlace(AppWindow::Place::history);
    const auto settled = [history] {
        return history->charging()->shown().has_value()
            && (history->statement()->statement() || !history->statement()->problem().isEmpty())
            && !history->spend()->telemetryText().startsWith(u"Checking");
    };
    if (!co_await reach(QStringLiteral("the history"), settled, 60) || !shoot(QStringLiteral("history")))
        co_return false;
    history->showCard(history->trends());
    if (!co_await reach(
            QStringLiteral("the trends"), [history] { return history->trends()->isReady(); }, 30)
        || !shoot(QStringLiteral("trends")))
        co_return false;
    history->showCard(history->drives());
    if (!co_await reach(
            QStringLiteral("the drives"), [history] { return history->drives()->isReady(); }, 30)
        || !shoot(QStringLiteral("drives")))
        co_return false;
    history->showCard(history->statement());
    if (!co_await reach(QStringLiteral("the statement"), settled, 10) || !shoot(QStringLiteral("statement")))
        co_return false;
    history->showCard(history->spend());
    co_return co_await reach(QStringLiteral("the spend"), settled, 10) && shoot(QStringLiteral("spend"));
}
