#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace TestSupport {

// The reference server as its own program on loopback, as owners and scripts meet it.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts nimbo-server with its token written to a file; false when it did not come up.
    bool start(const QStringList& extra = {});

    // One request to the server's test hooks; the answer's body, or nothing.
    std::optional<QByteArray> admin(const QByteArray& method, const QString& path, const QByteArray& body = {});

    // How many requests of this method reached this API path.
    int seen(const QString& method, const QString& path);

    QString base;
    QString token;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QNetworkAccessManager m_session;
};

} // namespace TestSupport
