#pragma once

#include "ApiReply.h"
#include "Faults.h"
#include "Foundation/Result.h"
#include "RequestLog.h"
#include "ServerOptions.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <map>
#include <memory>
#include <vector>

class Account;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;
class QTimer;
class QWebSocket;
class SimClock;
class SimulatedAccount;

// Where a server listens, and its certificate when it speaks https itself.
struct Listening {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0; // 0 picks a free port
    QString tlsCert; // PEM files; both or neither
    QString tlsKey;
};

// The Nimbo service: the Nimbo API under /nimbo/api and the live stream /nimbo/api/live,
// answered by an account. The reference server runs a simulated account on 127.0.0.1 with
// test hooks under /admin; the relay runs its account on the car maker's Fleet API, with
// no hooks. It can run inside any Qt program: construct it, start() it and read port().
class NimboServer : public QObject {
    Q_OBJECT

public:
    // The reference server with a simulated car.
    explicit NimboServer(ServerOptions options, QObject* parent = nullptr);
    // A server for any account, without test hooks.
    NimboServer(std::unique_ptr<Account> account, Listening listening, QObject* parent = nullptr);
    ~NimboServer() override;

    // Listens and starts the account's time; gives the port.
    Result<quint16> start();
    quint16 port() const { return m_port; }
    // "http(s)://<address>:<port>": the base the client puts "nimbo/api" after.
    QUrl baseUrl() const;
    // The one device token the reference server accepts; it changes with every start.
    QString deviceToken() const { return m_token; }

    // Test hooks of the reference server, also reachable over HTTP under /admin.
    void addFault(Fault fault);
    void clearFaults();
    std::vector<SeenRequest> seenRequests() const { return m_requests.all(); }
    void clearSeenRequests() { m_requests.clear(); }
    // Sends one raw frame to every open live connection; gives how many got it.
    int pushLiveFrame(const QByteArray& frame, bool binary = false);
    int liveConnections() const { return static_cast<int>(m_live.size()); }
    // The account would take a live connection now (signed in, a car chosen).
    bool acceptsLive();
    // Text frames sent to live connections so far, junk of a fault left out: a client that
    // has applied as many has heard everything up to now.
    qint64 liveFramesSent() const { return m_framesSent; }
    // Moves the simulated clock ahead.
    void skip(double seconds);
    // Brings the simulation up to its clock's now and sends what that produced, without
    // waiting for the next tick.
    void catchUp() { tick(); }
    Date now() const;
    SimulatedAccount& account() { return *m_simulated; }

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
    std::optional<QString> authorized(const QHttpServerRequest& request) const;
    static QCoro::Task<void> deliver(QPointer<NimboServer> self, QCoro::Task<ApiReply> answer,
        std::shared_ptr<QHttpServerResponder> responder, QPointer<QTcpSocket> socket, std::optional<int> delayMs);
    void checkDevices();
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
    Listening m_listening;
    std::unique_ptr<Front> m_http;
    RequestLimit* m_limit = nullptr; // owned by m_http
    std::unique_ptr<SimClock> m_clock;
    std::unique_ptr<Account> m_account;
    SimulatedAccount* m_simulated = nullptr; // the account, in the reference server
    int m_ticks = 0;
    QTimer* m_ticker = nullptr;
    quint16 m_port = 0;
    QString m_token;
    FaultPlan m_faults;
    RequestLog m_requests;
    std::vector<QWebSocket*> m_live;
    std::map<const QWebSocket*, QString> m_liveDevice;
    qint64 m_framesSent = 0;
    // Live connections marked by live-drop: frames each still gets after its opening.
    std::map<const QWebSocket*, int> m_framesBeforeDrop;
    // Why an upgrade was refused, for the answer written once Qt gives up on it.
    std::vector<std::pair<QTcpSocket*, ApiReply>> m_refusedUpgrades;
};
