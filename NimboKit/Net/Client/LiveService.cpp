#include "LiveService.h"

#include "Foundation/AsyncEvent.h"
#include "Foundation/Coord.h"
#include "Foundation/ServerURL.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/CommandRecord.h"
#include "Client/DeviceToken.h"
#include "Records/HistoryRecords.h"
#include "Client/HttpExchange.h"
#include "Records/JSONValue.h"
#include "Records/LiveMessage.h"
#include "Client/Log.h"
#include "Records/Plan.h"
#include "Records/ServiceBodies.h"
#include "Records/Snapshot.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <charconv>
#include <cmath>
#include <memory>

Q_LOGGING_CATEGORY(clientLog, "nimbo.client", QtWarningMsg)
Q_LOGGING_CATEGORY(liveLog, "nimbo.live", QtWarningMsg)

namespace {

constexpr int requestTimeoutMs = 60'000;

constexpr quint64 liveMessageLimit = 4 * 1024 * 1024;

// Far above the largest answer the server gives (a full back-fill of buffered readings).
Http::Limits requestLimits()
{
    Http::Limits limits;
    limits.idle = std::chrono::milliseconds(requestTimeoutMs);
    return limits;
}

// Whole milliseconds since 1970, truncated toward zero.
QString millisText(Date date)
{
    const double ms = std::trunc(date.unixMillis());
    if (!std::isfinite(ms))
        return QStringLiteral("0");
    return QString::number(static_cast<qint64>(std::clamp(ms, -9.2e18, 9.2e18)));
}

// ISO 8601 in UTC without fractional seconds ("2025-03-01T08:00:00Z").
QString isoText(Date date)
{
    const double seconds = std::floor(date.unixSeconds());
    const qint64 whole = std::isfinite(seconds) ? static_cast<qint64>(std::clamp(seconds, -6.2e10, 2.5e11)) : 0;
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(Qt::ISODate);
}

// The longest wait a "retry-after" may ask for; anything longer (or a value too large
// for the clock's arithmetic) is read as this.
constexpr double longestRetryAfter = 24 * 3600;

// "retry-after" in seconds, only when the whole value is a finite decimal number; kept
// within zero and a day so that no later conversion to whole milliseconds overflows.
std::optional<double> retryAfterSeconds(const QByteArray& value)
{
    double seconds = 0;
    const char* begin = value.constData();
    const char* end = begin + value.size();
    const auto [rest, problem] = std::from_chars(begin, end, seconds, std::chars_format::general);
    if (problem == std::errc::result_out_of_range && rest == end) {
        // Too small to tell from zero, or beyond what a double holds.
        const qsizetype exponent = value.toLower().indexOf('e');
        const bool tiny = exponent >= 0 && value.mid(exponent + 1).startsWith('-');
        return tiny || value.startsWith('-') ? 0.0 : longestRetryAfter;
    }
    if (value.isEmpty() || problem != std::errc() || rest != end || !std::isfinite(seconds))
        return std::nullopt;
    return std::clamp(seconds, 0.0, longestRetryAfter);
}

// What came back for one request, before it is decoded.
struct Answer {
    int status = 0;
    QByteArray body;
    std::optional<double> retryAfter;
    std::optional<QByteArray> location;
    QUrl url; // where the request went
};

template<class T> Result<T> decodeBody(const QByteArray& body)
{
    if constexpr (std::is_same_v<T, std::optional<Plan>>) {
        auto tree = JSONTree::decode(body);
        if (!tree)
            return Unexpected { tree.error() };
        if (tree->isNull())
            return std::optional<Plan> {};
        auto plan = Json::fromTree<Plan>(*tree);
        if (!plan)
            return Unexpected { plan.error() };
        return std::optional<Plan> { std::move(plan).value() };
    } else if constexpr (std::is_same_v<T, JSONTree>) {
        return JSONTree::decode(body);
    } else {
        return Json::decode<T>(body);
    }
}

// A finished sentence for an answer that came but could not be used; why is the
// reader's own sentence.
Error unreadable(const QString& path, QString why)
{
    while (why.endsWith(u'.'))
        why.chop(1);
    return Error { QStringLiteral("Nimbo could not read the server's answer to %1: %2.").arg(path, why) };
}

// Text from outside, shortened for a message.
QString shortened(QString text)
{
    constexpr qsizetype longest = 200;
    if (text.size() > longest)
        text = text.left(longest) + u'\u2026';
    return text;
}

// A redirect is never followed: the token would go wherever the answer points. Says
// where it points and, when it points at the same endpoint elsewhere, which server to set.
Error redirected(const Answer& answer, const QString& path)
{
    const QString how = QStringLiteral("the server setting (or --server)");
    const QUrl target = answer.location ? answer.url.resolved(QUrl::fromEncoded(*answer.location, QUrl::StrictMode))
                                        : QUrl();
    if (!target.isValid() || target.host().isEmpty())
        return Error { QStringLiteral("The Nimbo server answered %1, a redirect Nimbo does not follow; check %2.")
                           .arg(answer.status)
                           .arg(how) };
    const QString shown = shortened(target.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
    QUrl base = target.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const QString endpoint = u"/nimbo/api" + path;
    const QString targetPath = base.path(QUrl::FullyEncoded);
    if (!targetPath.endsWith(endpoint))
        return Error { QStringLiteral("The Nimbo server answered %1 pointing to %2, which Nimbo does not follow; if "
                                      "the server has moved, change %3.")
                           .arg(answer.status)
                           .arg(shown, how) };
    base.setPath(targetPath.chopped(endpoint.size()), QUrl::StrictMode);
    return Error { QStringLiteral("The Nimbo server answered %1 pointing to %2, which Nimbo does not follow; if the "
                                  "server has moved, set %3 to %4.")
                       .arg(answer.status)
                       .arg(shown, how, shortened(base.toString(QUrl::FullyEncoded))) };
}

// The answer as the endpoint's response type, or the error the answer stands for.
template<class T> LinkResult<T> decodeAnswer(const Answer& answer, const QString& path)
{
    const bool success = answer.status >= 200 && answer.status <= 299;
    // The server reports a command it refuses with the refused record.
    const bool refusedCommand = answer.status == 403 && path == u"/commands";
    if (success || refusedCommand) {
        Result<T> value = decodeBody<T>(answer.body);
        if (!value) {
            qCInfo(clientLog).noquote() << "answer to" << path << "unreadable:" << value.error().message;
            return Unexpected { unreadable(path, value.error().message) };
        }
        return std::move(value).value();
    }
    if (answer.status >= 300 && answer.status <= 399) {
        qCInfo(clientLog).noquote() << path << "answered" << answer.status << "(a redirect, not followed)";
        return Unexpected { redirected(answer, path) };
    }
    std::optional<QString> code;
    std::optional<QString> reason;
    if (auto error = Json::decode<ErrorBody>(answer.body)) {
        code = error->error;
        reason = error->message;
    }
    qCInfo(clientLog).noquote() << path << "answered" << answer.status << code.value_or(QString())
                                << (answer.retryAfter ? QStringLiteral("retry after %1 s").arg(*answer.retryAfter)
                                                      : QString());
    return Unexpected { LinkFailure(LinkError::from(answer.status, code, answer.retryAfter, reason)) };
}

// Sends one built request and waits for its answer, observing the token: once it is
// cancelled the connection is dropped and the call gives Cancelled.
QCoro::Task<Result<Answer, LinkFailure>> exchange(
    QPointer<QNetworkAccessManager> session, Result<LiveService::Request, ServiceError> built, CancellationToken cancel)
{
    if (!built) {
        qCInfo(clientLog).noquote() << "nothing sent:" << built.error().description();
        if (built.error().kind == ServiceError::Kind::badToken)
            co_return Unexpected { LinkFailure(Error { built.error().description() }) };
        co_return Unexpected { LinkFailure(LinkError::deviceNotAllowed()) };
    }
    if (cancel.isCancelled())
        co_return Unexpected { LinkFailure(Cancelled {}) };
    if (!session)
        co_return Unexpected { LinkFailure(LinkError::network()) };

    const LiveService::Request& request = *built;
    auto answer = co_await Http::exchange(request.request, request.method, request.body, requestLimits(),
        std::move(cancel), session->proxy());
    if (!answer) {
        const Http::Failure& failure = answer.error();
        if (failure.kind != Http::Failure::Kind::cancelled)
            qCInfo(clientLog).noquote() << request.method << request.request.url().path()
                                        << "failed:" << failure.message;
        switch (failure.kind) {
        case Http::Failure::Kind::cancelled:
            co_return Unexpected { LinkFailure(Cancelled {}) };
        case Http::Failure::Kind::unreachable: {
            // On this computer the network is never the cause: the server itself is not there.
            const QUrl url = request.request.url();
            const QString host = url.host();
            if (host == u"127.0.0.1" || host == u"localhost" || host == u"::1")
                co_return Unexpected { LinkFailure(LoadingFailure {
                    QStringLiteral("Nimbo's server at %1 is not answering.")
                        .arg(url.adjusted(
                                    QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                                 .toString()) }) };
            co_return Unexpected { LinkFailure(LinkError::network()) };
        }
        case Http::Failure::Kind::refused:
            co_return Unexpected { LinkFailure(Error { failure.message }) };
        }
        co_return Unexpected { LinkFailure(LinkError::network()) };
    }
    Answer out;
    out.status = answer->status;
    out.body = std::move(answer->body);
    if (auto retryAfter = answer->header("retry-after"))
        out.retryAfter = retryAfterSeconds(*retryAfter);
    out.location = answer->header("location");
    out.url = request.request.url();
    co_return out;
}

template<class T>
QCoro::Task<LinkResult<T>> perform(QPointer<QNetworkAccessManager> session,
    Result<LiveService::Request, ServiceError> built, QString path, CancellationToken cancel)
{
    auto answer = co_await exchange(std::move(session), std::move(built), std::move(cancel));
    if (!answer)
        co_return Unexpected { answer.error() };
    co_return decodeAnswer<T>(*answer, path);
}

// The endpoint's response type turned into the operation's result; the failure unchanged.
template<class R, class F>
QCoro::Task<std::invoke_result_t<F, R>> performThen(QPointer<QNetworkAccessManager> session,
    Result<LiveService::Request, ServiceError> built, QString path, CancellationToken cancel, F then)
{
    auto response = co_await perform<R>(std::move(session), std::move(built), std::move(path), std::move(cancel));
    if (!response)
        co_return Unexpected { response.error() };
    co_return then(std::move(response).value());
}

LinkResult<Done> dropped(OK)
{
    return Done {};
}

LinkResult<QUrl> pageURL(URLBody body)
{
    const QUrl url(body.url, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return Unexpected { LinkFailure(unreadable(QStringLiteral("/oauth/start"), QStringLiteral("key \"url\": expected a URL"))) };
    return url;
}

QPointer<QNetworkAccessManager> sessionOf(const LiveService& service)
{
    return service.session();
}

template<class R>
QCoro::Task<LinkResult<R>> get(
    const LiveService& service, QString path, CancellationToken cancel, LiveService::Query query = {})
{
    auto built = LiveService::makeRequest(service.base(), path, "GET", std::nullopt, query);
    return perform<R>(sessionOf(service), std::move(built), std::move(path), std::move(cancel));
}

// A POST with the record written as its body; without a record the body is "{}".
template<class R, class B = std::nullptr_t>
QCoro::Task<LinkResult<R>> post(const LiveService& service, QString path, CancellationToken cancel, const B& body = {})
{
    std::optional<Result<QByteArray>> written;
    if constexpr (!std::is_same_v<B, std::nullptr_t>)
        written = Json::encode(body);
    auto built = LiveService::makeRequest(service.base(), path, "POST", std::move(written));
    return perform<R>(sessionOf(service), std::move(built), std::move(path), std::move(cancel));
}

LiveService::Query range(Date from, Date to)
{
    return { { QStringLiteral("from"), millisText(from) }, { QStringLiteral("to"), millisText(to) } };
}

QString commandPath(const QString& id, QStringView action)
{
    return QString(u"/commands/" + LiveService::pathSegment(id) + u'/' + action);
}

// Why a live frame was dropped, with none of the frame's own text: a syntax error, or the
// key the decoder named and what it expected. A value the server sent (an unknown type, a
// key of its own) is left out, since whatever a frame holds could be a secret.
QString droppedBecause(const QString& reason)
{
    if (reason.startsWith(u"Not valid JSON"))
        return reason;
    static const QRegularExpression keyed(QStringLiteral(R"re(^key "([A-Za-z]+(?:\.[A-Za-z]+|\[\d+\])*)": (.*)$)re"));
    static const QRegularExpression plain(QStringLiteral(R"re(^(missing|expected [a-z ]+)$)re"));
    const QRegularExpressionMatch match = keyed.match(reason);
    if (!match.hasMatch())
        return QStringLiteral("a value it does not know");
    if (plain.match(match.captured(2)).hasMatch())
        return reason;
    return QStringLiteral("key \"%1\": a value it does not know").arg(match.captured(1));
}

// One connection of the live stream: decodes its text frames into the feed until the
// socket fails or the consumer stops. Frames are taken from the signal as they arrive,
// so none is lost while the consumer is busy; what does not decode is dropped, and so
// are binary frames.
QCoro::Task<void> listen(QNetworkRequest request, LiveFeed feed)
{
    QWebSocket socket;
    // Far above the largest message the server sends (a snapshot or a vehicle read);
    // beyond it the socket closes the connection and the stream connects again.
    socket.setMaxAllowedIncomingFrameSize(liveMessageLimit);
    socket.setMaxAllowedIncomingMessageSize(liveMessageLimit);
    auto over = std::make_shared<AsyncEvent>();
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [feed](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        auto message = LiveMessage::decode(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        if (!message) {
            qCInfo(liveLog).noquote() << "dropped a frame of" << bytes.size()
                                      << "bytes:" << droppedBecause(message.error().message);
            return;
        }
        feed.yield(std::move(message).value());
    });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket,
        [](const QByteArray& bytes) { qCInfo(liveLog) << "dropped a binary frame of" << bytes.size() << "bytes"; });
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, [over, &socket] {
        qCInfo(liveLog).noquote() << "disconnected:" << socket.closeCode() << socket.closeReason();
        over->set();
    });
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &socket, [over, &socket] {
        qCInfo(liveLog).noquote() << "connection failed:" << socket.errorString();
        over->set();
    });
    // A server that never answers the handshake counts as a failed connection.
    QTimer handshake;
    handshake.setSingleShot(true);
    QObject::connect(&handshake, &QTimer::timeout, &socket, [over] {
        qCInfo(liveLog) << "no handshake within" << requestTimeoutMs / 1000 << "s";
        over->set();
    });
    QObject::connect(&socket, &QWebSocket::connected, &handshake, &QTimer::stop);
    QObject::connect(&socket, &QWebSocket::connected, &socket, [feed] {
        qCInfo(liveLog) << "connected";
        feed.connected();
    });
    auto registration = feed.stopped().onCancel([over] { over->set(); });

    qCInfo(liveLog).noquote() << "connecting to" << request.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    socket.open(request);
    handshake.start(requestTimeoutMs);
    co_await *over;
    socket.disconnect();
    socket.abort();
}

// The producer of one live stream, until its consumer stops: builds the request (with
// the token read anew), connects, listens, and tries again after a failure. A connection
// that broke is tried again after a second; attempts that never connect come further apart
// (1, 2, 4, ... 30 s), and each asks the server why over HTTP, since the socket does not
// say: a refused token is reported to the consumer as such.
QCoro::Task<void> produceLive(QUrl base, QPointer<QNetworkAccessManager> session, LiveFeed feed, Sleep wait)
{
    const CancellationToken stopped = feed.stopped();
    constexpr int longestWait = 30;
    int retryDelay = 1;
    while (!stopped.isCancelled()) {
        auto built = LiveService::makeRequest(base, QStringLiteral("/live"), "GET");
        if (!built) {
            // In practice no device token yet: wait longer each time, up to half a minute.
            qCInfo(liveLog).noquote() << "not connecting:" << built.error().description() << "Next try in" << retryDelay
                                      << "s.";
            if (!co_await wait(retryDelay, stopped))
                break;
            retryDelay = std::min(retryDelay * 2, longestWait);
            continue;
        }
        QNetworkRequest request = built->request;
        request.setUrl(LiveService::socketURL(request.url()));
        const int connectionsBefore = feed.connections();
        co_await listen(std::move(request), feed);
        if (stopped.isCancelled())
            break;
        if (feed.connections() != connectionsBefore) {
            // It was open: most likely a restart of the server or a short outage.
            retryDelay = 1;
        } else {
            const QString path = QStringLiteral("/connection");
            const auto asked = co_await perform<ConnectionStatus>(
                session, LiveService::makeRequest(base, path, "GET"), path, stopped);
            if (stopped.isCancelled())
                break;
            const LinkError* error = asked ? nullptr : asked.error().linkError();
            if (error && error->kind == LinkError::Kind::deviceNotAllowed) {
                feed.refused(error->message());
                qCInfo(liveLog) << "the server refused the device token; next try in" << retryDelay << "s";
                if (!co_await wait(retryDelay, stopped))
                    break;
                retryDelay = std::min(retryDelay * 2, longestWait);
                continue;
            }
        }
        feed.lost();
        qCInfo(liveLog) << "reconnecting in" << retryDelay << "s";
        if (!co_await wait(retryDelay, stopped))
            break;
        retryDelay = std::min(retryDelay * 2, longestWait);
    }
    feed.finish();
}

} // namespace

QString ServiceError::description() const
{
    switch (kind) {
    case Kind::http:
        return QStringLiteral("Nimbo server said %1: %2").arg(status).arg(message);
    case Kind::notSignedIn:
#ifdef Q_OS_MACOS
        return QStringLiteral("This Mac has no Nimbo device token yet.");
#else
        return QStringLiteral("This computer has no Nimbo device token yet.");
#endif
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

LiveService::LiveService(QUrl base, QNetworkAccessManager* session, Sleep sleep)
    : m_base(std::move(base))
    , m_session(session)
    , m_local(m_base.host() == u"localhost" || m_base.host() == u"127.0.0.1")
    , m_sleep(std::move(sleep))
{
}

QNetworkAccessManager* LiveService::session() const
{
    return m_session;
}

QString LiveService::pathSegment(const QString& id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QUrl LiveService::socketURL(const QUrl& url)
{
    QString text = url.toString(QUrl::FullyEncoded);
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
    fullPath += u"nimbo/api" + path;
    url.setPath(fullPath, QUrl::StrictMode);
    if (!query.empty()) {
        QUrlQuery items;
        for (const auto& [name, value] : query)
            items.addQueryItem(name, value);
        url.setQuery(items);
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("authorization", "Bearer " + token->toLatin1());
    Request out { request, method, std::nullopt };
    if (body) {
        if (!*body)
            return Unexpected { ServiceError::body(body->error().message) };
        out.request.setRawHeader("content-type", "application/json");
        out.body = body->value();
    } else if (method == "POST") {
        out.request.setRawHeader("content-type", "application/json");
        out.body = QByteArrayLiteral("{}");
    }
    return out;
}

bool LiveService::hasDeviceToken() const
{
    return DeviceToken::read().has_value();
}

// CarLink

QCoro::Task<LinkResult<ConnectionStatus>> LiveService::connectionStatus(CancellationToken cancel)
{
    return get<ConnectionStatus>(*this, QStringLiteral("/connection"), std::move(cancel));
}

QCoro::Task<LinkResult<QUrl>> LiveService::signInURL(CancellationToken cancel)
{
    return oauthURL(std::move(cancel));
}

QCoro::Task<LinkResult<bool>> LiveService::keyPaired(CancellationToken cancel)
{
    return pairing(std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<VehicleChoice>>> LiveService::vehicles(CancellationToken cancel)
{
    return get<std::vector<VehicleChoice>>(*this, QStringLiteral("/vehicles"), std::move(cancel));
}

QCoro::Task<LinkResult<Done>> LiveService::select(QString vin, CancellationToken cancel)
{
    const QString path = QStringLiteral("/vehicles/select");
    auto built = makeRequest(m_base, path, "POST", Json::encode(SelectBody { std::move(vin) }));
    return performThen<OK>(m_session, std::move(built), path, std::move(cancel), dropped);
}

QCoro::Task<LinkResult<VehicleRead>> LiveService::vehicle(bool fresh, CancellationToken cancel)
{
    return get<VehicleRead>(*this, QStringLiteral("/vehicle"), std::move(cancel),
        { { QStringLiteral("mode"), fresh ? QStringLiteral("fresh") : QStringLiteral("cached") } });
}

QCoro::Task<LinkResult<Done>> LiveService::wake(CancellationToken cancel)
{
    const QString path = QStringLiteral("/wake");
    return performThen<OK>(m_session, makeRequest(m_base, path, "POST"), path, std::move(cancel), dropped);
}

QCoro::Task<LinkResult<std::vector<BufferedReading>>> LiveService::readings(Date since, CancellationToken cancel)
{
    return get<std::vector<BufferedReading>>(*this, QStringLiteral("/vehicle/readings"), std::move(cancel),
        { { QStringLiteral("since"), millisText(since) } });
}

QCoro::Task<LinkResult<std::vector<ReleaseNote>>> LiveService::releaseNotes(bool staged, CancellationToken cancel)
{
    const QString path = QStringLiteral("/release-notes");
    auto built = makeRequest(m_base, path, "GET", std::nullopt,
        { { QStringLiteral("staged"), staged ? QStringLiteral("true") : QStringLiteral("false") } });
    return performThen<JSONTree>(m_session, std::move(built), path, std::move(cancel),
        [](JSONTree tree) -> LinkResult<std::vector<ReleaseNote>> { return ReleaseNote::decode(tree); });
}

QCoro::Task<LinkResult<std::vector<SuperchargerSession>>> LiveService::chargingHistory(
    Date since, CancellationToken cancel)
{
    return get<std::vector<SuperchargerSession>>(*this, QStringLiteral("/charging-history"), std::move(cancel),
        { { QStringLiteral("startTime"), isoText(since) } });
}

// CarService

QCoro::Task<LinkResult<Snapshot>> LiveService::snapshot(CancellationToken cancel)
{
    return get<Snapshot>(*this, QStringLiteral("/state"), std::move(cancel));
}

LiveStream LiveService::live()
{
    auto [stream, feed] = LiveStream::make();
    // Runs on its own; it ends when the stream is stopped or dropped.
    produceLive(m_base, m_session, std::move(feed), m_sleep);
    return std::move(stream);
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::send(QString command, std::map<QString, JSONValue> params,
    QString reason, QString idempotencyKey, CancellationToken cancel)
{
    const CommandBody body { std::move(command), Json::encodeValue(params), std::move(reason),
        std::move(idempotencyKey) };
    return post<CommandRecord>(*this, QStringLiteral("/commands"), std::move(cancel), body);
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::confirm(QString id, CancellationToken cancel)
{
    return post<CommandRecord>(*this, commandPath(id, u"confirm"), std::move(cancel));
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::decline(QString id, CancellationToken cancel)
{
    return post<CommandRecord>(*this, commandPath(id, u"decline"), std::move(cancel));
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::undo(QString id, CancellationToken cancel)
{
    const QString path = commandPath(id, u"undo");
    return performThen<UndoResult>(m_session, makeRequest(m_base, path, "POST"), path, std::move(cancel),
        [](UndoResult result) -> LinkResult<CommandRecord> { return std::move(result.record); });
}

QCoro::Task<LinkResult<std::optional<Plan>>> LiveService::currentPlan(CancellationToken cancel)
{
    return get<std::optional<Plan>>(*this, QStringLiteral("/plan"), std::move(cancel));
}

QCoro::Task<LinkResult<Plan>> LiveService::proposePlan(PlanInputs inputs, CancellationToken cancel)
{
    return post<Plan>(*this, QStringLiteral("/plan"), std::move(cancel), inputs);
}

QCoro::Task<LinkResult<Plan>> LiveService::approvePlan(QString id, CancellationToken cancel)
{
    return post<Plan>(*this, QString(u"/plan/" + pathSegment(id) + u"/approve"), std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<Drive>>> LiveService::drives(Date from, Date to, CancellationToken cancel)
{
    return get<std::vector<Drive>>(*this, QStringLiteral("/drives"), std::move(cancel), range(from, to));
}

QCoro::Task<LinkResult<std::vector<Charge>>> LiveService::charges(Date from, Date to, CancellationToken cancel)
{
    return get<std::vector<Charge>>(*this, QStringLiteral("/charges"), std::move(cancel), range(from, to));
}

QCoro::Task<LinkResult<std::vector<Unobserved>>> LiveService::unobserved(Date from, Date to, CancellationToken cancel)
{
    return get<std::vector<Unobserved>>(*this, QStringLiteral("/unobserved"), std::move(cancel), range(from, to));
}

QCoro::Task<LinkResult<std::vector<NimboEvent>>> LiveService::events(Date from, Date to, CancellationToken cancel)
{
    return get<std::vector<NimboEvent>>(*this, QStringLiteral("/events"), std::move(cancel), range(from, to));
}

QCoro::Task<LinkResult<AskResult>> LiveService::ask(QString question, CancellationToken cancel)
{
    return post<AskResult>(*this, QStringLiteral("/ask"), std::move(cancel), QuestionBody { std::move(question) });
}

QCoro::Task<LinkResult<Connection>> LiveService::connection(CancellationToken cancel)
{
    return get<Connection>(*this, QStringLiteral("/connection"), std::move(cancel));
}

QCoro::Task<LinkResult<QUrl>> LiveService::oauthURL(CancellationToken cancel)
{
    const QString path = QStringLiteral("/oauth/start");
    auto built = makeRequest(m_base, path, "POST", Json::encode(StartBody { m_local }));
    return performThen<URLBody>(m_session, std::move(built), path, std::move(cancel), pageURL);
}

QCoro::Task<LinkResult<bool>> LiveService::pairing(CancellationToken cancel)
{
    const QString path = QStringLiteral("/pairing");
    return performThen<Paired>(m_session, makeRequest(m_base, path, "POST"), path, std::move(cancel),
        [](Paired answer) -> LinkResult<bool> { return answer.paired; });
}

QCoro::Task<LinkResult<Done>> LiveService::setBilling(
    bool paymentMethodAdded, double limitUsd, CancellationToken cancel)
{
    const QString path = QStringLiteral("/billing");
    auto built = makeRequest(m_base, path, "POST", Json::encode(BillingBody { paymentMethodAdded, limitUsd }));
    return performThen<OK>(m_session, std::move(built), path, std::move(cancel), dropped);
}

QCoro::Task<LinkResult<PreflightResult>> LiveService::preflight(CancellationToken cancel)
{
    return post<PreflightResult>(*this, QStringLiteral("/telemetry/preflight"), std::move(cancel));
}

QCoro::Task<LinkResult<Done>> LiveService::setHome(Coord home, CancellationToken cancel)
{
    const QString path = QStringLiteral("/settings");
    auto built = makeRequest(m_base, path, "POST", Json::encode(HomeBody { home }));
    return performThen<OK>(m_session, std::move(built), path, std::move(cancel), dropped);
}
