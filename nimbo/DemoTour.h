#pragma once

#include "DemoFolder.h"
#include "DemoScenario.h"
#include "HistoryReport.h"

#include "CarConnection/ConnectionPhase.h"
#include "Foundation/AsyncEvent.h"
#include "Foundation/Coord.h"
#include "Foundation/Date.h"
#include "Foundation/Result.h"
#include "Foundation/Sleep.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QTextStream>

#include <cstdint>
#include <functional>
#include <memory>

class CarConnection;
class Host;
class SettingsStore;
class LiveService;
class FleetSimulator;
class NimboServer;
class RelayAccount;
class QNetworkAccessManager;
class QUrl;

struct DemoOptions {
    bool fast = false;
    bool keepRunning = false;
    // Through the relay on the car maker's Fleet API, the car maker simulated too.
    bool relay = false;
    // The simulated cars and every choice the host draws by chance.
    std::uint64_t seed = 1;
};

// The walk through the product: a reference server with a simulated car in this
// process, the real HTTP and WebSocket client pointed at it, and the host on top,
// narrated step by step.
//
// Simulated time stands still while the host and the server talk; it moves only when the
// host sleeps or the tour lets time pass, and then only once everything the server sent
// has arrived. So no race with the real clock decides anything, and one seed gives the
// same car, the same history and the same widget pictures every time. The tour ends at
// the real time it started; a tour kept running then follows the real clock.
class DemoTour {
public:
    DemoTour(DemoFolder folder, DemoOptions options, QTextStream& out);
    ~DemoTour();

    // The whole walk; gives the exit status. With keepRunning it returns only after stop().
    QCoro::Task<int> run();
    // True while the walk is over and the server and host wait for stop().
    bool waitingToStop() const { return m_waiting; }
    void stop();

private:
    class Clock;

    // Does `step` of the story the command line's way; false when the walk stops there.
    QCoro::Task<bool> take(DemoScenario::Step step);
    // The pause between steps, then the step's heading.
    QCoro::Task<void> begin(DemoScenario::Step step);
    void heading(DemoScenario::Step which);
    // Setting up asks only for what the car still needs: `step` is taken, by `tap`, only
    // while the connection is in `phase`.
    QCoro::Task<void> tapWhile(
        DemoScenario::Step step, ConnectionPhase::Case phase, QCoro::Task<void> (CarConnection::*tap)());

    // The server, and the host pointed at it.
    bool setUp();
    Result<Done> startServer();
    Result<Done> startRelay();
    // Where the simulated car maker's car `vin` sleeps.
    std::optional<Coord> relayCarsHome(const QString& vin);
    void buildHost();
    void open(const QUrl& url);

    QCoro::Task<void> chooseCar();
    void firstRead();
    QCoro::Task<void> liveUpdates();
    QCoro::Task<void> commandAndUndo();
    QCoro::Task<void> history();
    void widget();
    // What the car maker would bill, where the owner goes next, and with keepRunning the
    // wait for stop(); gives the exit status.
    QCoro::Task<int> finish();

    // The host's sleep: simulated time moves on by `seconds` once the server is heard out.
    QCoro::Task<SleepResult> pass(double seconds, CancellationToken cancel);
    // Lets simulated time move on in `step`s until `done`, at most `limit` seconds; gives `done()`.
    QCoro::Task<bool> passUntil(double step, double limit, std::function<bool()> done);
    // Waits until the sign-in page has loaded and every live frame sent has been applied.
    QCoro::Task<void> settle();
    // A short pause between steps, so that a person can follow; none with --fast.
    QCoro::Task<void> pace();

    void step(const QString& title);
    void line(const QString& text);

    DemoFolder m_folder;
    DemoOptions m_options;
    QTextStream& m_out;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<FleetSimulator> m_fleet; // the car maker, with --relay
    std::unique_ptr<NimboServer> m_server;
    RelayAccount* m_relay = nullptr; // the relay's account, owned by m_server
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<LiveService> m_service;
    std::shared_ptr<SettingsStore> m_defaults;
    std::unique_ptr<Host> m_host;
    std::shared_ptr<AsyncEvent> m_stopped = std::make_shared<AsyncEvent>();
    bool m_waiting = false;
    QString m_lastPhaseText;
    DemoBrowser m_browser;
    qint64 m_framesApplied = 0;
    // The simulated hours the live step may watch the car for.
    static constexpr int liveHours = 4;
    // Real seconds nimbo-widget may take to draw one picture.
    static constexpr int widgetLimitSeconds = 30;
    // Real seconds the tour waits for the server's news before it goes on without it.
    static constexpr double settleLimit = 60;
    // The relay reads the car on its own cadence, each read a round trip to the simulated
    // car maker, so that a month would take minutes: its story covers the last few days.
    static constexpr int relayDays = 3;
    int days() const { return m_options.relay ? relayDays : DemoScenario::days; }
    // The real time the tour ends at, in the simulation.
    Date m_end;
};
