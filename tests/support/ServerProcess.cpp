/*
 * Runs a real nimbo-server for a test and talks to its admin interface. start() lets the system
 * choose the port, learns the address from the server's output and reads the token from a file;
 * admin() needs both, and seen() goes through admin(), so start() must have succeeded first.
 */
#include "ServerProcess.h"

#include "Foundation/JSONTree.h"
#include "TestSupport.h"

#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>

namespace TestSupport {

ServerProcess::~ServerProcess()
{
    // Waits after the kill so that the process is normally gone before the members are destroyed.
    m_process.kill();
    m_process.waitForFinished();
}

bool ServerProcess::start(const QStringList& extra)
{
    const QString tokenFile = m_dir.filePath(QStringLiteral("token"));
    m_process.start(binary(QStringLiteral("nimbo-server")),
        QStringList { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--token-file"), tokenFile }
            + extra);
    if (!m_process.waitForStarted(5000))
        return false;
    static const QRegularExpression listening(QStringLiteral("Listening on (\\S+)"));
    QString out;
    const bool up = spinUntil([&] {
        // Each read returns only new output, so it is collected in case the line arrives in
        // pieces.
        out += QString::fromUtf8(m_process.readAllStandardOutput());
        return listening.match(out).hasMatch();
    });
    if (!up)
        return false;
    base = listening.match(out).captured(1);
    QFile file(tokenFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    token = QString::fromUtf8(file.readAll()).trimmed();
    return !token.isEmpty();
}

std::optional<QByteArray> ServerProcess::admin(const QByteArray& method, const QString& path, const QByteArray& body)
{
    QNetworkRequest request(QUrl(base + path));
    request.setRawHeader("authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = m_session.sendCustomRequest(request, method, body);
    spinUntil([&] { return reply->isFinished(); });
    std::optional<QByteArray> answer;
    // HTTP error statuses count as errors too, so they give nullopt, while a success without a
    // body gives an empty array.
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
        answer = reply->readAll();
    reply->deleteLater();
    return answer;
}

// Returns -1 when the log cannot be fetched or read, which keeps that apart from 0 matching
// requests.
int ServerProcess::seen(const QString& method, const QString& path)
{
    const auto body = admin("GET", QStringLiteral("/admin/requests"));
    if (!body)
        return -1;
    const auto tree = JSONTree::decode(*body);
    // The list may be the top-level array or sit under "requests".
    const JSONTree::Array* list = tree ? tree->array() : nullptr;
    if (!list && tree && tree->find("requests"))
        list = tree->find("requests")->array();
    if (!list)
        return -1;
    int n = 0;
    // Each match adds 1. The path is compared whole after the prefix: "/ask" counts only
    // "/nimbo/api/ask".
    for (const JSONTree& r : *list)
        n += r.find("method") && r.find("method")->qstring() == method && r.find("path")
            && r.find("path")->qstring() == QStringLiteral("/nimbo/api") + path;
    return n;
}

} // namespace TestSupport
