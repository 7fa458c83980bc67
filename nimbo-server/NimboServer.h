#pragma once

#include "ApiReply.h"
#include "Faults.h"
#include "Foundation/Result.h"
#include "RequestLog.h"
#include "ServerOptions.h"

#include <QObject>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

class QHttpServerRequest;
class QTcpSocket;
class QTimer;
class QWebSocket;
class SimClock;
class SimulatedAccount;

// Nimbo's reference server: the Nimbo API under /nimbo/api, the live stream
// /nimbo/api/live and a simulated car, on 127.0.0.1. It can run inside any Qt program:
// construct it, start() it and read port() and deviceToken().
class NimboServer : public QObject {
    Q_OBJECT

public:
    explicit NimboServer(ServerOptions options, QObject* parent = nullptr);
    ~NimboServer() override;

    // Listens on 127.0.0.1 and starts the simulation; gives the port.
    Result<quint16> start();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>": the base the client puts "nimbo/api" after.
    QUrl baseUrl() const;
    // The one device token this server accepts; it changes with every start.
    QString deviceToken() const { return m_token; }

    // Test hooks, also reachable over HTTP under /admin.
    void addFault(Fault fault);
    void clearFaults();
    std::vector<SeenRequest> seenRequests() const { return m_requests.all(); }
    void clearSeenRequests() { m_requests.clear(); }
    // Sends one raw frame to every open live connection; gives how many got it.
    int pushLiveFrame(const QByteArray& frame, bool binary = false);
    int liveConnections() const { return static_cast<int>(m_live.size()); }
    // Text frames sent to live connections so far, junk of a fault left out: a client that
    // has applied as many has heard everything up to now.
    qint64 liveFramesSent() const { return m_framesSent; }
    // Moves the simulated clock ahead.
    void skip(double seconds);
    // Brings the simulation up to its clock's now and sends what that produced, without
    // waiting for the next tick.
    void catchUp() { tick(); }
    Date now() const;
    SimulatedAccount& account() { return *m_account; }

    // The largest request body the server reads; a larger one gets 413 while it arrives.
    static constexpr qint64 maxRequestBody = 1024 * 1024;

private:
    class Front;
    friend class Front;
    class RequestLimit;

    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    void rejectUpgrade(const QHttpServerRequest& request, QTcpSocket* socket);
    ApiReply answer(const QHttpServerRequest& request);
    ApiReply answerAdmin(const QHttpServerRequest& request);
    bool authorized(const QHttpServerRequest& request) const;
    void acceptLive();
    void tick();
    void broadcast(const std::vector<QByteArray>& frames);
    void sendJunk(QWebSocket* socket);
    void dropLive(QWebSocket* socket);
    // Drops the connection after `frames` - 1 more frames (at once for one frame): a new
    // connection gets its opening frames and then as many.
    void dropAfter(QWebSocket* socket, int frames);
    void sendFrame(QWebSocket* socket, const QByteArray& frame, bool binary);

    ServerOptions m_options;
    std::unique_ptr<Front> m_http;
    RequestLimit* m_limit = nullptr; // owned by m_http
    std::unique_ptr<SimClock> m_clock;
    std::unique_ptr<SimulatedAccount> m_account;
    QTimer* m_ticker = nullptr;
    quint16 m_port = 0;
    QString m_token;
    FaultPlan m_faults;
    RequestLog m_requests;
    std::vector<QWebSocket*> m_live;
    qint64 m_framesSent = 0;
    // Live connections marked by live-drop: frames each still gets after its opening.
    std::map<const QWebSocket*, int> m_framesBeforeDrop;
    // Why an upgrade was refused, for the answer written once Qt gives up on it.
    std::vector<std::pair<QTcpSocket*, ApiReply>> m_refusedUpgrades;
};
