/*
 * Makes a throwaway certificate with the openssl command, then serves TLS on loopback with it.
 * start() must succeed first, since it loads the certificate and key that incomingConnection()
 * gives to each socket and picks the port that base() reports. One request counter and one canned
 * answer are shared by all connections.
 */
#include "TlsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

#include <sys/socket.h>

namespace TestSupport {

std::optional<TestCertificate> makeCertificate(const QString& dir, const QString& altName)
{
    TestCertificate made;
    made.certPath = dir + QStringLiteral("/cert.pem");
    made.keyPath = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), made.keyPath, QStringLiteral("-out"), made.certPath, QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Nimbo test"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=") + altName });
    // waitForFinished() is also false when openssl could not be started, so a machine without it
    // gets nullopt too.
    if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile certFile(made.certPath);
    QFile keyFile(made.keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    made.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    // The algorithm must match the "ec" key requested above, or the key loads as null.
    made.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (made.certificate.isNull() || made.key.isNull())
        return std::nullopt;
    return made;
}

bool TlsServer::start(const QString& altName)
{
    if (!m_dir.isValid())
        return false;
    auto made = makeCertificate(m_dir.path(), altName);
    if (!made)
        return false;
    m_cert = made->certificate;
    m_key = made->key;
    // Port 0 lets the system pick a free port, so servers running side by side don't collide.
    return listen(QHostAddress::LocalHost, 0);
}

QUrl TlsServer::base() const
{
    QUrl url(QStringLiteral("https://127.0.0.1"));
    url.setPort(serverPort());
    return url;
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(m_cert);
    socket->setPrivateKey(m_key);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
        if (socket->readAll().isEmpty())
            return;
        // Counted before the empty-answer check, so requests grows even when nothing is sent. Only
        // the read that makes it 1 is answered; later ones leave their connection open.
        if (++requests > 1 || answer.isEmpty())
            return;
        socket->write(answer);
        // Pushes the encrypted answer to the kernel before shutdown() below, which bypasses Qt's
        // buffers.
        socket->flush();
        if (ending == Ending::tlsClose)
            socket->disconnectFromHost();
        else
            ::shutdown(int(socket->socketDescriptor()), SHUT_RDWR);
    });
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

} // namespace TestSupport
