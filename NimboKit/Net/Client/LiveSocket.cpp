#include "LiveSocket.h"

#include "Client/LiveService.h"
#include "Client/Log.h"
#include "Client/ServiceAnswer.h"
#include "Foundation/AsyncEvent.h"
#include "Foundation/OffMainThread.h"
#include "Records/ConnectionStatus.h"
#include "Records/Endpoints.h"
#include "Records/LiveMessage.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>

#include <deque>
#include <memory>

namespace {

constexpr quint64 liveMessageLimit = 4 * 1024 * 1024;
// What the live socket may hold unsent, and how often that is looked at.
constexpr qint64 liveUnsentLimit = 1024 * 1024;
constexpr int liveUnsentCheckMs = 50;
using ServiceAnswer::offMainThreadBytes;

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
        qCInfo(liveLog) << "no handshake within" << ServiceAnswer::requestTimeoutMs / 1000 << "s";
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
    handshake.start(ServiceAnswer::requestTimeoutMs);
    co_await *over;
    socket.disconnect();
    socket.abort();
}

} // namespace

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
            const auto asked = co_await ServiceAnswer::perform<ConnectionStatus>(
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
