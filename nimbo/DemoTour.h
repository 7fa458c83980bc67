#pragma once

#include "DemoFolder.h"

#include "Foundation/AsyncEvent.h"
#include "Foundation/Result.h"

#include <QCoroTask>
#include <QString>
#include <QTextStream>

#include <functional>
#include <memory>

class Host;
class SettingsStore;
class LiveService;
class NimboServer;
class QNetworkAccessManager;
class QUrl;

struct DemoOptions {
    bool fast = false;
    bool keepRunning = false;
};

// The walk through the product: a reference server with a simulated car in this
// process, the real HTTP and WebSocket client pointed at it, and the host on top,
// narrated step by step.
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
    Result<Done> startServer();
    void buildHost();
    void open(const QUrl& url);
    // Simulated seconds per real second.
    double speed() const;

    QCoro::Task<void> liveUpdates();
    QCoro::Task<void> commandAndUndo();
    QCoro::Task<void> history();
    void widget();
    // Waits on the event loop until `done` or the real-time limit; gives `done()`.
    static QCoro::Task<bool> within(double realSeconds, std::function<bool()> done);

    void step(const QString& title);
    void line(const QString& text);

    DemoFolder m_folder;
    DemoOptions m_options;
    QTextStream& m_out;
    std::unique_ptr<NimboServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<LiveService> m_service;
    std::shared_ptr<SettingsStore> m_defaults;
    std::unique_ptr<Host> m_host;
    std::shared_ptr<AsyncEvent> m_stopped = std::make_shared<AsyncEvent>();
    bool m_waiting = false;
    QString m_lastPhaseText;
    // Simulated days the history step lets pass.
    static constexpr int historyDays = 3;
};
