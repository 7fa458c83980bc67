/*
 * Turns a call to the server into a request ready to send, or into a ServiceError saying why none
 * can be made. makeRequest checks the token, the base URL and the path before it puts the pieces
 * together, so each of those failures returns before a URL is built. The result carries method and
 * body beside the QNetworkRequest. description gives the sentence for each kind of error.
 */
#include "Client/DeviceToken.h"
#include "Client/ServiceAnswer.h"
#include "Foundation/ServerURL.h"
#include "LiveService.h"

#include <QUrlQuery>

// Building a request: the device token, the path under "nimbo/api", the query and the
// body. Nothing is sent from here.

QString ServiceError::description() const
{
    switch (kind) {
    case Kind::http:
        // The message is filled in last, so a percent sign with a digit in the server's text is
        // not taken for a placeholder.
        return QStringLiteral("Nimbo server said %1: %2").arg(status).arg(message);
    case Kind::notSignedIn:
        return QStringLiteral("This computer has no Nimbo device token yet.");
    case Kind::insecureServer:
        return QStringLiteral("Nimbo sends its device token only over https or to this computer.");
    case Kind::body:
        return message;
    case Kind::badToken:
        return QStringLiteral("The device token (from NIMBO_DEVICE_TOKEN or the keychain) holds spaces, line breaks "
                              "or other characters a token cannot have, so Nimbo sent nothing; store the token again.");
    }
    return {};
}

QUrl LiveService::socketURL(const QUrl& url)
{
    QString text = url.toString(QUrl::FullyEncoded);
    // Only the first four letters change, so "https" becomes "wss" and "http" becomes "ws".
    if (text.startsWith(u"http"))
        text.replace(0, 4, QStringLiteral("ws"));
    return QUrl(text, QUrl::StrictMode);
}

Result<LiveService::Request, ServiceError> LiveService::makeRequest(const QUrl& base, const QString& path,
    const QByteArray& method, std::optional<Result<QByteArray>> body, const Query& query)
{
    std::optional<QString> token = DeviceToken::read();
    if (!token)
        return Unexpected { ServiceError::notSignedIn() };
    if (!DeviceToken::isWellFormed(*token))
        return Unexpected { ServiceError::badToken() };
    if (!carriesTokenSafely(base))
        return Unexpected { ServiceError::insecureServer() };

    // URL layers resolve "." and ".." segments even when percent-encoded, which would
    // change the endpoint: an id like that cannot be sent at all.
    const QStringList segments = path.split(u'/');
    if (segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral("..")))
        return Unexpected { ServiceError::body(QStringLiteral("The server sent an id that cannot name a request.")) };

    QUrl url = base;
    QString fullPath = base.path(QUrl::FullyEncoded);
    if (!fullPath.endsWith(u'/'))
        fullPath += u'/';
    // The path brings its own leading slash: base path "/car" and "/commands" give
    // "/car/nimbo/api/commands". Both parts are already percent-encoded, and StrictMode keeps them
    // so.
    fullPath += u"nimbo/api" + path;
    url.setPath(fullPath, QUrl::StrictMode);
    // Without items, a query already on the base stays.
    if (!query.empty()) {
        QUrlQuery items;
        for (const auto& [name, value] : query)
            items.addQueryItem(name, value);
        url.setQuery(items);
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(ServiceAnswer::requestTimeoutMs);
    request.setRawHeader("authorization", "Bearer " + token->toLatin1());
    Request out { request, method, std::nullopt };
    if (body) {
        // An absent body means none was given; a present one may still hold an error, which ends
        // the request here.
        if (!*body)
            return Unexpected { ServiceError::body(body->error().message) };
        out.request.setRawHeader("content-type", "application/json");
        out.body = body->value();
    } else if (method == "POST") {
        // A POST without a body still sends an empty JSON object; other methods leave the body
        // unset.
        out.request.setRawHeader("content-type", "application/json");
        out.body = QByteArrayLiteral("{}");
    }
    return out;
}
