// The app's network module (libnimbo-network.so): the kit's server client, the network's
// reachability and the local socket that raises a running app's window, behind the
// NetworkModule interface. It carries its own copy of the kit's layers below it; the app
// hands it nothing but the calls of the interface.
#include "NetworkModule.h"

#include "Client/LiveService.h"
#include "Client/Reachability.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QThread>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QByteArray raiseRequest = QByteArrayLiteral("raise\n");

// The process at the other end of a local socket runs as this user.
bool peerIsThisUser(qintptr descriptor)
{
#ifdef SO_PEERCRED
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(static_cast<int>(descriptor), &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

// A service and the manager it sends through, which must outlive its calls.
struct Client {
    explicit Client(const QUrl& base)
        : service(base, &network)
    {
    }
    QNetworkAccessManager network;
    LiveService service;
};

class QtNetworkModule final : public NetworkModule {
public:
    ServerClient connectTo(const QUrl& base) override
    {
        auto client = std::make_shared<Client>(base);
        return { base, std::shared_ptr<CarLink>(client, &client->service),
            std::shared_ptr<CarService>(client, &client->service) };
    }

    void followNetwork(QObject* context, std::function<void(bool online)> changed) override
    {
        followReachability(context, std::move(changed));
    }

    Result<Done> listenForRaise(QObject* context, const QString& name, std::function<void()> raise) override
    {
        QLocalServer::removeServer(name);
        auto* server = new QLocalServer(context);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        QObject::connect(server, &QLocalServer::newConnection, server, [server, raise = std::move(raise)] {
            while (QLocalSocket* socket = server->nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                if (!peerIsThisUser(socket->socketDescriptor())) {
                    socket->abort();
                    continue;
                }
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, raise] {
                    // Any other bytes are someone else's: only the one request is understood.
                    if (socket->readAll().startsWith(raiseRequest.trimmed()))
                        raise();
                    socket->disconnectFromServer();
                });
            }
        });
        if (!server->listen(name)) {
            const QString why = server->errorString();
            delete server;
            return fail(QStringLiteral("A second start of the app cannot show this window: %1").arg(why));
        }
        return Done {};
    }

    bool askToRaise(const QString& name, int waitMs) override
    {
        // The other app listens once its window has painted, a moment after it took the lock.
        const QDeadlineTimer deadline(waitMs);
        QLocalSocket socket;
        for (;;) {
            socket.connectToServer(name);
            if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
                // Only an app of this user may take the request, and the answer that it ran.
                if (!peerIsThisUser(socket.socketDescriptor()))
                    return false;
                break;
            }
            socket.abort();
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        socket.write(raiseRequest);
        socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
        socket.disconnectFromServer();
        return true;
    }
};

} // namespace

extern "C" Q_DECL_EXPORT NetworkModule* nimboNetworkModule()
{
    static QtNetworkModule module;
    return &module;
}
