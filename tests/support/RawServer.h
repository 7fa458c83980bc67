#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace TestSupport {

// A loopback server of a test's own that speaks just enough HTTP to read one request per
// connection; what it answers is the test's script, well-formed or not.
class RawServer : public QObject {
public:
    // Called once per connection with the request's head (request line and headers) once
    // the head and the body it announces have arrived.
    using Script = std::function<void(QTcpSocket* socket, const QByteArray& head)>;

    explicit RawServer(Script script, const QHostAddress& address = QHostAddress::LocalHost);

    bool listening() const { return m_server.isListening(); }
    // "http://address:port", the base a client puts its paths after.
    QUrl base() const;

    int connections = 0; // connections accepted
    int requests = 0; // requests read to their end
    int open = 0; // connections not closed yet
    QList<QByteArray> heads;

private:
    QTcpServer m_server;
    Script m_script;
};

// Writes piece after piece for as long as the peer keeps the connection, never holding
// more than a little unsent: an endless answer that costs the server nothing.
void writeForever(QTcpSocket* socket, QByteArray piece, std::chrono::milliseconds interval = {});

// Completes a WebSocket handshake on the socket whose request head is given.
void acceptWebSocket(QTcpSocket* socket, const QByteArray& head);

// The header of one server-to-client frame (never masked).
QByteArray frameHeader(bool fin, int opcode, quint64 length);

} // namespace TestSupport
