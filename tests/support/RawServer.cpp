/*
 * Accepts connections, gathers the bytes of each until one whole request has arrived, then gives
 * the socket and the request head to the test's script, which writes whatever it likes. The free
 * functions are tools for such scripts: an endless body, a WebSocket handshake and frame headers.
 * It all runs on signals, so the test has to keep an event loop turning.
 */
#include "RawServer.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

namespace TestSupport {

namespace {
// Header names are matched in any case, and the first match wins. A value that is not a number
// reads as 0, so the request then counts as complete once its head is in.
std::optional<qint64> contentLength(const QByteArray& head)
{
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("content-length:"))
            return l.mid(15).trimmed().toLongLong();
    }
    return std::nullopt;
}
} // namespace

RawServer::RawServer(Script script, const QHostAddress& address)
    : m_script(std::move(script))
{
    // No port is given, so the system picks a free one; base() reports it.
    m_server.listen(address);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++connections;
            ++open;
            // Shared because the state must outlive this handler and stay with the socket's
            // readyRead handler.
            auto received = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                --open;
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, received, answered] {
                // The flag is set before the script runs, so the script is called once per
                // connection; later bytes are read and dropped.
                if (*answered) {
                    socket->readAll();
                    return;
                }
                received->append(socket->readAll());
                const qsizetype end = received->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = received->left(end);
                // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a length
                // of 10, 110 bytes hold only 6 of the body, so it waits for 114.
                if (received->size() - end - 4 < contentLength(head).value_or(0))
                    return;
                *answered = true;
                ++requests;
                heads << head;
                m_script(socket, head);
            });
        }
    });
}

QUrl RawServer::base() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_server.serverAddress().toString());
    url.setPort(m_server.serverPort());
    return url;
}

void writeForever(QTcpSocket* socket, QByteArray piece, std::chrono::milliseconds interval)
{
    // As a child of the socket, the timer ends with it.
    auto* timer = new QTimer(socket);
    timer->setInterval(interval);
    // The limit is checked before writing, so unsent data can exceed 256 KiB by less than one
    // piece.
    QObject::connect(timer, &QTimer::timeout, socket, [socket, piece] {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024)
            socket->write(piece);
    });
    timer->start();
}

void acceptWebSocket(QTcpSocket* socket, const QByteArray& head)
{
    QByteArray key;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.toLower().startsWith("sec-websocket-key:"))
            key = l.mid(18).trimmed();
    }
    // The WebSocket standard fixes this suffix, and Base64 takes the raw digest, not its hex form.
    const QByteArray accept
        = QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1).toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: Upgrade\r\n"
                  "sec-websocket-accept: "
        + accept + "\r\n\r\n");
}

// Lengths are big-endian in the shortest form: 5 is one byte, 300 becomes 126, 0x01, 0x2c, and
// 65536 becomes 127 and eight bytes. The caller appends the payload.
QByteArray frameHeader(bool fin, int opcode, quint64 length)
{
    QByteArray out;
    out.append(char((fin ? 0x80 : 0) | (opcode & 0x0f)));
    if (length < 126) {
        out.append(char(length));
    } else if (length < 65536) {
        out.append(char(126));
        out.append(char(length >> 8)).append(char(length & 0xff));
    } else {
        out.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.append(char((length >> shift) & 0xff));
    }
    return out;
}

} // namespace TestSupport
