#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

namespace TestSupport {

// A self-signed certificate for `altName` (such as "IP:127.0.0.1") and its key, made by
// openssl as PEM files in dir; nullopt when openssl failed.
struct TestCertificate {
    QString certPath;
    QString keyPath;
    QSslCertificate certificate;
    QSslKey key;
};
std::optional<TestCertificate> makeCertificate(const QString& dir, const QString& altName);

// A TLS server on loopback with a certificate that openssl makes for the test, naming
// `subjectAltName` (such as "IP:127.0.0.1"), self-signed: no client trusts it unless the
// test trusts certificate(). It counts what reaches it, and answers the first read of a
// connection with `answer`, then closes as `ending` says.
class TlsServer : public QTcpServer {
public:
    bool start(const QString& altName);
    const QSslCertificate& certificate() const { return m_cert; }
    // "https://127.0.0.1:port", the base a client puts its paths after.
    QUrl base() const;

    int requests = 0; // reads of a request's bytes that reached the server
    QByteArray answer;
    enum class Ending { tlsClose, cut } ending = Ending::tlsClose; // cut: TCP closes, no TLS close

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QTemporaryDir m_dir;
    QSslCertificate m_cert;
    QSslKey m_key;
};

} // namespace TestSupport
