#include "SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {
constexpr int answerWaitMs = 3000;
const QByteArray raiseRequest = QByteArrayLiteral("raise\n");
} // namespace

SingleInstance::SingleInstance(const QString& configDir, QObject* parent)
    : QObject(parent)
    , m_configDir(configDir)
    , m_lock(configDir)
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim()
{
    const QString name = HostLock::socketName(m_configDir);
    if (!m_lock.tryLock()) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(answerWaitMs))
            return Outcome::otherHost;
        socket.write(raiseRequest);
        socket.waitForBytesWritten(answerWaitMs);
        socket.disconnectFromServer();
        return Outcome::raisedOther;
    }
    // We hold the lock, so a socket of that name is a crashed app's leftover.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Any other bytes are someone else's: only the one request is understood.
                if (socket->readAll().startsWith(raiseRequest.trimmed()))
                    emit raiseRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    m_server->listen(name);
    return Outcome::first;
}
