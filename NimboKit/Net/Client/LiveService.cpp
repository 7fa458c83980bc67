#include "LiveService.h"

#include "Client/DeviceToken.h"
#include "Client/HttpExchange.h"
#include "Client/Log.h"
#include "Client/ServiceAnswer.h"
#include "Foundation/AsyncEvent.h"
#include "Foundation/Coord.h"
#include "Foundation/OffMainThread.h"
#include "Foundation/ServerURL.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/CommandRecord.h"
#include "Records/Endpoints.h"
#include "Records/HistoryRecords.h"
#include "Records/JSONValue.h"
#include "Records/LiveMessage.h"
#include "Records/Plan.h"
#include "Records/ServiceBodies.h"
#include "Records/Snapshot.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <deque>

#include <charconv>
#include <cmath>
#include <memory>

Q_LOGGING_CATEGORY(clientLog, "nimbo.client", QtWarningMsg)
Q_LOGGING_CATEGORY(liveLog, "nimbo.live", QtWarningMsg)

namespace {

using ServiceAnswer::requestTimeoutMs;

constexpr quint64 liveMessageLimit = 4 * 1024 * 1024;
// Outside bytes past this size are decoded off the main thread: about half a millisecond
// of parsing.
constexpr qsizetype offMainThreadBytes = 256 * 1024;
// What the live socket may hold unsent, and how often that is looked at.
constexpr qint64 liveUnsentLimit = 1024 * 1024;
constexpr int liveUnsentCheckMs = 50;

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

template<class T>
QCoro::Task<LinkResult<T>> perform(QPointer<QNetworkAccessManager> session,
    Result<LiveService::Request, ServiceError> built, QString path, CancellationToken cancel)
{
    auto answer = co_await ServiceAnswer::exchange(std::move(session), std::move(built), std::move(cancel));
    if (!answer)
        co_return Unexpected { answer.error() };
    if (answer->body.size() < offMainThreadBytes)
        co_return ServiceAnswer::decodeAnswer<T>(*answer, path);
    // A named task, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
    std::function<LinkResult<T>()> decode
        = [whole = std::move(answer).value(), path] { return ServiceAnswer::decodeAnswer<T>(whole, path); };
    co_return co_await offMainThread<LinkResult<T>>(std::move(decode));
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

// What one call adds to its endpoint's row: the ids its path names, its query and its
// body (a POST without one sends "{}").
struct Call {
    QStringList ids;
    LiveService::Query query;
    std::optional<Result<QByteArray>> body;
};

// One call of an endpoint of the table, its answer decoded as R.
template<class R>
QCoro::Task<LinkResult<R>> call(const LiveService& service, Endpoint endpoint, CancellationToken cancel, Call with = {})
{
    const QString path = Endpoints::path(endpoint, with.ids);
    auto built = LiveService::makeRequest(
        service.base(), path, Endpoints::row(endpoint).method, std::move(with.body), with.query);
    return perform<R>(service.session(), std::move(built), path, std::move(cancel));
}

// The same, with the answer's record turned into the operation's result.
template<class R, class F>
QCoro::Task<std::invoke_result_t<F, R>> call(
    const LiveService& service, Endpoint endpoint, CancellationToken cancel, Call with, F then)
{
    const QString path = Endpoints::path(endpoint, with.ids);
    auto built = LiveService::makeRequest(
        service.base(), path, Endpoints::row(endpoint).method, std::move(with.body), with.query);
    return performThen<R>(service.session(), std::move(built), path, std::move(cancel), std::move(then));
}

LinkResult<Done> dropped(OK)
{
    return Done {};
}

LinkResult<QUrl> pageURL(URLBody body)
{
    const QUrl url(body.url, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return Unexpected { LinkFailure(ServiceAnswer::unreadable(
            Endpoints::path(Endpoint::oauthStart), QStringLiteral("key \"url\": expected a URL"))) };
    return url;
}

LiveService::Query range(Date from, Date to)
{
    return { { QStringLiteral("from"), millisText(from) }, { QStringLiteral("to"), millisText(to) } };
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

// One text frame, decoded.
struct DecodedFrame {
    qsizetype bytes = 0;
    Result<LiveMessage> message;
};

DecodedFrame decodeFrame(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return { bytes.size(), LiveMessage::decode(std::string_view(bytes.constData(), std::size_t(bytes.size()))) };
}

// The frames of one connection, into the feed in the order they came. A large frame is
// decoded off the main thread, and the frames behind it wait for it.
class FrameQueue : public std::enable_shared_from_this<FrameQueue> {
public:
    explicit FrameQueue(LiveFeed feed)
        : m_feed(std::move(feed))
    {
    }

    void take(QString text)
    {
        m_waiting.push_back(std::move(text));
        pump();
    }

private:
    void pump()
    {
        while (!m_decoding && !m_waiting.empty()) {
            QString text = std::move(m_waiting.front());
            m_waiting.pop_front();
            if (text.size() < offMainThreadBytes) { // a character is a byte or more
                deliver(decodeFrame(text));
                continue;
            }
            m_decoding = true;
            offMainThread<DecodedFrame>([text] { return decodeFrame(text); },
                [self = shared_from_this()](DecodedFrame frame) {
                    self->m_decoding = false;
                    self->deliver(std::move(frame));
                    self->pump();
                });
        }
    }

    void deliver(DecodedFrame frame)
    {
        if (!frame.message) {
            qCInfo(liveLog).noquote() << "dropped a frame of" << frame.bytes
                                      << "bytes:" << droppedBecause(frame.message.error().message);
            return;
        }
        m_feed.yield(std::move(frame.message).value());
    }

    LiveFeed m_feed;
    std::deque<QString> m_waiting;
    bool m_decoding = false;
};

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
    auto frames = std::make_shared<FrameQueue>(feed);
    QObject::connect(
        &socket, &QWebSocket::textMessageReceived, &socket, [frames](const QString& text) { frames->take(text); });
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
    // The client sends only pongs and a close: a peer that does not read them would have
    // the socket hold them all. Past the bound, the connection is given up.
    QTimer unsent;
    QObject::connect(&unsent, &QTimer::timeout, &socket, [over, &socket] {
        if (socket.bytesToWrite() <= liveUnsentLimit)
            return;
        qCInfo(liveLog) << "the server reads nothing of what is sent:" << socket.bytesToWrite() << "bytes unsent";
        over->set();
    });
    unsent.start(liveUnsentCheckMs);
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
            const QString path = Endpoints::path(Endpoint::connection);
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

LiveService::LiveService(QUrl base, QNetworkAccessManager* session, Sleep sleep)
    : m_base(std::move(base))
    , m_session(session)
    , m_local(m_base.host() == u"localhost" || m_base.host() == u"127.0.0.1")
    , m_sleep(std::move(sleep))
{
    // The first request then finds the token read, without a keychain lookup of its own.
    DeviceToken::prefetch();
}

QNetworkAccessManager* LiveService::session() const
{
    return m_session;
}

bool LiveService::hasDeviceToken() const
{
    return DeviceToken::read().has_value();
}

// CarLink

QCoro::Task<LinkResult<ConnectionStatus>> LiveService::connectionStatus(CancellationToken cancel)
{
    return call<ConnectionStatus>(*this, Endpoint::connection, std::move(cancel));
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
    return call<std::vector<VehicleChoice>>(*this, Endpoint::vehicles, std::move(cancel));
}

QCoro::Task<LinkResult<Done>> LiveService::select(QString vin, CancellationToken cancel)
{
    return call<OK>(
        *this, Endpoint::select, std::move(cancel), { .body = Json::encode(SelectBody { std::move(vin) }) }, dropped);
}

QCoro::Task<LinkResult<VehicleRead>> LiveService::vehicle(bool fresh, CancellationToken cancel)
{
    return call<VehicleRead>(*this, Endpoint::vehicle, std::move(cancel),
        { .query = { { QStringLiteral("mode"), fresh ? QStringLiteral("fresh") : QStringLiteral("cached") } } });
}

QCoro::Task<LinkResult<Done>> LiveService::wake(CancellationToken cancel)
{
    return call<OK>(*this, Endpoint::wake, std::move(cancel), {}, dropped);
}

QCoro::Task<LinkResult<std::vector<BufferedReading>>> LiveService::readings(Date since, CancellationToken cancel)
{
    return call<std::vector<BufferedReading>>(
        *this, Endpoint::readings, std::move(cancel), { .query = { { QStringLiteral("since"), millisText(since) } } });
}

QCoro::Task<LinkResult<std::vector<ReleaseNote>>> LiveService::releaseNotes(bool staged, CancellationToken cancel)
{
    return call<JSONTree>(*this, Endpoint::releaseNotes, std::move(cancel),
        { .query = { { QStringLiteral("staged"), staged ? QStringLiteral("true") : QStringLiteral("false") } } },
        [](JSONTree tree) -> LinkResult<std::vector<ReleaseNote>> { return ReleaseNote::decode(tree); });
}

QCoro::Task<LinkResult<std::vector<SuperchargerSession>>> LiveService::chargingHistory(
    Date since, CancellationToken cancel)
{
    return call<std::vector<SuperchargerSession>>(*this, Endpoint::chargingHistory, std::move(cancel),
        { .query = { { QStringLiteral("startTime"), isoText(since) } } });
}

// CarService

QCoro::Task<LinkResult<Snapshot>> LiveService::snapshot(CancellationToken cancel)
{
    return call<Snapshot>(*this, Endpoint::state, std::move(cancel));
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
    return call<CommandRecord>(*this, Endpoint::send, std::move(cancel), { .body = Json::encode(body) });
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::confirm(QString id, CancellationToken cancel)
{
    return call<CommandRecord>(*this, Endpoint::confirm, std::move(cancel), { .ids = { id } });
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::decline(QString id, CancellationToken cancel)
{
    return call<CommandRecord>(*this, Endpoint::decline, std::move(cancel), { .ids = { id } });
}

QCoro::Task<LinkResult<CommandRecord>> LiveService::undo(QString id, CancellationToken cancel)
{
    return call<UndoResult>(*this, Endpoint::undo, std::move(cancel), { .ids = { id } },
        [](UndoResult result) -> LinkResult<CommandRecord> { return std::move(result.record); });
}

QCoro::Task<LinkResult<std::optional<Plan>>> LiveService::currentPlan(CancellationToken cancel)
{
    return call<std::optional<Plan>>(*this, Endpoint::currentPlan, std::move(cancel));
}

QCoro::Task<LinkResult<Plan>> LiveService::proposePlan(PlanInputs inputs, CancellationToken cancel)
{
    return call<Plan>(*this, Endpoint::proposePlan, std::move(cancel), { .body = Json::encode(inputs) });
}

QCoro::Task<LinkResult<Plan>> LiveService::approvePlan(QString id, CancellationToken cancel)
{
    return call<Plan>(*this, Endpoint::approvePlan, std::move(cancel), { .ids = { id } });
}

QCoro::Task<LinkResult<std::vector<Drive>>> LiveService::drives(Date from, Date to, CancellationToken cancel)
{
    return call<std::vector<Drive>>(*this, Endpoint::drives, std::move(cancel), { .query = range(from, to) });
}

QCoro::Task<LinkResult<std::vector<Charge>>> LiveService::charges(Date from, Date to, CancellationToken cancel)
{
    return call<std::vector<Charge>>(*this, Endpoint::charges, std::move(cancel), { .query = range(from, to) });
}

QCoro::Task<LinkResult<std::vector<Unobserved>>> LiveService::unobserved(Date from, Date to, CancellationToken cancel)
{
    return call<std::vector<Unobserved>>(*this, Endpoint::unobserved, std::move(cancel), { .query = range(from, to) });
}

QCoro::Task<LinkResult<std::vector<NimboEvent>>> LiveService::events(Date from, Date to, CancellationToken cancel)
{
    return call<std::vector<NimboEvent>>(*this, Endpoint::events, std::move(cancel), { .query = range(from, to) });
}

QCoro::Task<LinkResult<AskResult>> LiveService::ask(QString question, CancellationToken cancel)
{
    return call<AskResult>(
        *this, Endpoint::ask, std::move(cancel), { .body = Json::encode(QuestionBody { std::move(question) }) });
}

QCoro::Task<LinkResult<Connection>> LiveService::connection(CancellationToken cancel)
{
    return call<Connection>(*this, Endpoint::connection, std::move(cancel));
}

QCoro::Task<LinkResult<QUrl>> LiveService::oauthURL(CancellationToken cancel)
{
    return call<URLBody>(
        *this, Endpoint::oauthStart, std::move(cancel), { .body = Json::encode(StartBody { m_local }) }, pageURL);
}

QCoro::Task<LinkResult<bool>> LiveService::pairing(CancellationToken cancel)
{
    return call<Paired>(*this, Endpoint::pairing, std::move(cancel), {},
        [](Paired answer) -> LinkResult<bool> { return answer.paired; });
}

QCoro::Task<LinkResult<Done>> LiveService::setBilling(
    bool paymentMethodAdded, double limitUsd, CancellationToken cancel)
{
    return call<OK>(*this, Endpoint::setBilling, std::move(cancel),
        { .body = Json::encode(BillingBody { paymentMethodAdded, limitUsd }) }, dropped);
}

QCoro::Task<LinkResult<PreflightResult>> LiveService::preflight(CancellationToken cancel)
{
    return call<PreflightResult>(*this, Endpoint::preflight, std::move(cancel));
}

QCoro::Task<LinkResult<Done>> LiveService::setHome(Coord home, CancellationToken cancel)
{
    return call<OK>(*this, Endpoint::setHome, std::move(cancel), { .body = Json::encode(HomeBody { home }) }, dropped);
}
