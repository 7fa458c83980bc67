#include "NimboServer.h"

#include "Account.h"
#include "ApiReply.h"
#include "Bearer.h"
#include "SimClock.h"
#include "SimulatedAccount.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString apiPrefix = QStringLiteral("/nimbo/api");
const QString livePath = QStringLiteral("/nimbo/api/live");
constexpr int tickMs = 50;

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("OTHER");
    }
}

SeenRequest seen(const QHttpServerRequest& request)
{
    // The log keeps a thousand requests: each keeps only the start of what it carried.
    constexpr qsizetype kept = RequestLog::keptBytes;
    JSONTree::Object headers;
    for (const auto& [name, value] : request.headers())
        headers.emplace_back(name.toLower().toStdString(), JSONTree(value.left(kept).toStdString()));
    return { methodName(request.method()), request.url().path(), request.url().query(QUrl::FullyEncoded),
        JSONTree(std::move(headers)), QString::fromUtf8(request.body().left(kept)) };
}

ApiRequest apiRequest(const QHttpServerRequest& request, const QString& path)
{
    return { methodName(request.method()), path, request.query(), request.body() };
}

// Qt writes only the reason phrases it knows; anything else would throw inside Qt.
int writableStatus(int status)
{
    static const int known[] = { 200, 400, 401, 402, 403, 404, 405, 409, 412, 413, 429, 500, 502, 503 };
    for (int k : known)
        if (k == status)
            return status;
    return 500;
}

void write(QHttpServerResponder& responder, const ApiReply& reply)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(writableStatus(reply.status)));
    responder.writeHeader("content-type", reply.contentType);
    if (!reply.retryAfter.isEmpty())
        responder.writeHeader("retry-after", reply.retryAfter);
    if (!reply.allow.isEmpty())
        responder.writeHeader("allow", reply.allow);
    responder.writeHeader("content-length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

ApiReply tooLarge()
{
    return ApiReply::error(
        413, "too_large", QStringLiteral("A request body may hold at most %1 bytes.").arg(NimboServer::maxRequestBody));
}

QString newToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return QStringLiteral("nimbo_") + QString::fromLatin1(bytes.toHex());
}

Result<Done> writeTokenFile(const QString& path, const QString& token)
{
    const QByteArray name = QFile::encodeName(path);
    // Always a new file of our own, so that nobody else holds it open or owns it: an old
    // token file of ours is replaced; anything else in the way (another user's file, a
    // link, a folder) is refused.
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return fail(QStringLiteral("Cannot write the token file %1: something that is not a file of yours is "
                                       "already there. Remove it or choose another path.")
                            .arg(path));
        if (::unlink(name.constData()) != 0)
            return fail(QStringLiteral("Cannot replace the token file %1: %2.")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("Cannot write the token file %1: %2.")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray bytes = token.toLatin1() + '\n';
    const bool ok = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    ::close(fd);
    if (!ok)
        return fail(QStringLiteral("Cannot write the token file %1.").arg(path));
    return Done {};
}

// The server's certificate chain and key, from PEM files.
Result<std::pair<QSslCertificate, QSslKey>> loadTls(const QString& certPath, const QString& keyPath)
{
    QFile certFile(certPath);
    if (!certFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the certificate %1: %2.").arg(certPath, certFile.errorString()));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.read(1024 * 1024), QSsl::Pem);
    if (chain.isEmpty())
        return fail(QStringLiteral("The certificate %1 holds no PEM certificate.").arg(certPath));
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the private key %1: %2.").arg(keyPath, keyFile.errorString()));
    const QByteArray pem = keyFile.read(1024 * 1024);
    QSslKey key(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        return fail(QStringLiteral("The private key %1 is not an unencrypted PEM key.").arg(keyPath));
    return std::pair { chain.first(), key };
}

struct AdminFault {
    QString fault;
    std::optional<Json::Integer> count;
    std::optional<QString> path;
    std::optional<Json::Integer> delayMs;
    std::optional<Json::Integer> frames;
    std::optional<QString> retryAfter;
};

struct AdminAdvance {
    double seconds = 0;
};
} // namespace

template<> struct Json::Fields<AdminFault> {
    static constexpr auto list = std::tuple { field("fault", &AdminFault::fault), field("count", &AdminFault::count),
        field("path", &AdminFault::path), field("delayMs", &AdminFault::delayMs), field("frames", &AdminFault::frames),
        field("retryAfter", &AdminFault::retryAfter) };
};

template<> struct Json::Fields<AdminAdvance> {
    static constexpr auto list = std::tuple { field("seconds", &AdminAdvance::seconds) };
};

class NimboServer::Front : public QAbstractHttpServer {
public:
    explicit Front(NimboServer* owner)
        : m_owner(owner)
    {
    }
    using QAbstractHttpServer::makeResponder;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        return m_owner->handleRequest(request, socket);
    }
    // Qt calls this only for upgrades we turned down.
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        m_owner->rejectUpgrade(request, socket);
    }

private:
    NimboServer* m_owner;
};

// Counts what each connection sends for its current request and refuses a request that
// grows past the limit while it arrives: Qt's HTTP server would otherwise hold the whole
// body in memory before anyone could look at it. With a certificate, every connection
// speaks TLS before anything else.
class NimboServer::RequestLimit : public QTcpServer {
public:
    RequestLimit(QAbstractHttpServer* http, QObject* parent)
        : QTcpServer(parent)
        , m_http(http)
    {
    }

    void setTls(QSslCertificate certificate, QSslKey key)
    {
        m_certificate = std::move(certificate);
        m_key = std::move(key);
    }

    // A whole request was read from the socket: the next one starts from nothing.
    void requestDone(QTcpSocket* socket) { socket->setProperty(receivedKey, 0); }
    // The socket carries a WebSocket from now on.
    void release(QTcpSocket* socket) { QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr); }

    // Answers 413 at once and drops what else the client sends until it closes.
    static void refuse(QTcpSocket* socket, QAbstractHttpServer* http)
    {
        QObject::disconnect(socket, nullptr, http, nullptr);
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        socket->readAll();
        const QByteArray body = tooLarge().body;
        socket->write("HTTP/1.1 413 Payload Too Large\r\ncontent-type: application/json\r\ncontent-length: "
            + QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n" + body);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        socket->disconnectFromHost();
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        QTcpSocket* socket = nullptr;
        if (!m_certificate.isNull()) {
            auto* tls = new QSslSocket(this);
            tls->setLocalCertificate(m_certificate);
            tls->setPrivateKey(m_key);
            tls->setProtocol(QSsl::SecureProtocols);
            socket = tls;
        } else {
            socket = new QTcpSocket(this);
        }
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
            // A client that never finishes its handshake is let go.
            QObject::connect(tls, &QSslSocket::sslErrors, tls, [tls] { tls->abort(); });
            QTimer::singleShot(30000, tls, [tls] {
                if (!tls->isEncrypted())
                    tls->abort();
            });
            tls->startServerEncryption();
        }
        // Connected before Qt's HTTP server connects its own, so this runs first.
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            const qint64 received = socket->property(receivedKey).toLongLong() + socket->bytesAvailable();
            socket->setProperty(receivedKey, received);
            if (received > maxRequestBody + headerAllowance) {
                release(socket);
                refuse(socket, m_http);
            }
        });
        addPendingConnection(socket);
    }

private:
    static constexpr const char* receivedKey = "nimboReceived";
    // Qt's parser refuses header sections above 80 KB on its own.
    static constexpr qint64 headerAllowance = 96 * 1024;
    QAbstractHttpServer* m_http;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

NimboServer::NimboServer(ServerOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_http(std::make_unique<Front>(this))
{
    const Date start = m_options.start.value_or(m_options.clock());
    m_clock = std::make_unique<SimClock>(m_options.clock, m_options.speed, start);
    auto account = std::make_unique<SimulatedAccount>(m_options.seed, m_options.vehicles, m_options.account, start);
    m_simulated = account.get();
    m_account = std::move(account);
    m_listening.port = m_options.port;
    for (const QString& text : std::as_const(m_options.faults))
        if (auto fault = parseFault(text))
            m_faults.add(*fault);
}

NimboServer::NimboServer(std::unique_ptr<Account> account, Listening listening, QObject* parent)
    : QObject(parent)
    , m_listening(std::move(listening))
    , m_http(std::make_unique<Front>(this))
    , m_account(std::move(account))
{
}

NimboServer::~NimboServer()
{
    const std::vector<QWebSocket*> open = std::exchange(m_live, {});
    for (QWebSocket* socket : open) {
        socket->disconnect(this);
        socket->abort();
    }
}

Result<quint16> NimboServer::start()
{
    if (m_port != 0)
        return m_port;
    auto* tcp = new RequestLimit(m_http.get(), m_http.get());
    m_limit = tcp;
    if (!m_listening.tlsCert.isEmpty()) {
        auto tls = loadTls(m_listening.tlsCert, m_listening.tlsKey);
        if (!tls) {
            delete tcp;
            return Unexpected { tls.error() };
        }
        tcp->setTls(tls->first, tls->second);
    }
    if (!tcp->listen(m_listening.address, m_listening.port)) {
        const QString why = tcp->errorString();
        delete tcp;
        return fail(QStringLiteral("Cannot listen on %1:%2: %3.")
                        .arg(m_listening.address.toString())
                        .arg(m_listening.port)
                        .arg(why));
    }
    if (m_simulated) {
        m_token = newToken();
        m_simulated->setDeviceToken(m_token.toLatin1());
        if (!m_options.tokenFile.isEmpty()) {
            auto written = writeTokenFile(m_options.tokenFile, m_token);
            if (!written) {
                delete tcp;
                return Unexpected { written.error() };
            }
        }
    }
    m_http->bind(tcp);
    m_port = tcp->serverPort();
    if (m_simulated)
        m_simulated->setBaseUrl(baseUrl().toString());
    connect(m_http.get(), &QAbstractHttpServer::newWebSocketConnection, this, &NimboServer::acceptLive);
    m_ticker = new QTimer(this);
    connect(m_ticker, &QTimer::timeout, this, &NimboServer::tick);
    m_ticker->start(tickMs);
    return m_port;
}

QUrl NimboServer::baseUrl() const
{
    QUrl url;
    url.setScheme(m_listening.tlsCert.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"));
    const bool any = m_listening.address == QHostAddress::Any || m_listening.address == QHostAddress::AnyIPv4
        || m_listening.address == QHostAddress::AnyIPv6;
    url.setHost(any ? QStringLiteral("127.0.0.1") : m_listening.address.toString());
    url.setPort(m_port);
    return url;
}

bool NimboServer::acceptsLive()
{
    return !m_account->refuseLive();
}

Date NimboServer::now() const
{
    return m_clock ? m_clock->now() : systemNow();
}

void NimboServer::skip(double seconds)
{
    if (m_clock)
        m_clock->skip(seconds);
    tick();
}

void NimboServer::addFault(Fault fault)
{
    const FaultKind kind = fault.kind;
    m_faults.add(std::move(fault));
    if (kind == FaultKind::liveDrop) {
        // Connections already open are dropped too, each spending one count, once they
        // have had their frames.
        const std::vector<QWebSocket*> open = m_live;
        for (QWebSocket* socket : open)
            if (auto drop = m_faults.take(FaultKind::liveDrop))
                dropAfter(socket, drop->frames);
    }
    if (kind == FaultKind::revoked) {
        const std::vector<QWebSocket*> open = m_live;
        for (QWebSocket* socket : open)
            dropLive(socket);
    }
}

void NimboServer::clearFaults()
{
    m_faults.clear();
}

std::optional<QString> NimboServer::authorized(const QHttpServerRequest& request) const
{
    const auto token = Bearer::token(request.value("authorization"));
    if (!token || token->isEmpty())
        return std::nullopt;
    return m_account->deviceFor(*token);
}

bool NimboServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QString path = request.url().path();
    if (m_limit)
        m_limit->requestDone(socket);
    if (request.body().size() > maxRequestBody) {
        QHttpServerResponder responder = Front::makeResponder(request, socket);
        write(responder, tooLarge());
        return true;
    }
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // Returning false makes Qt refuse the upgrade through rejectUpgrade().
        std::optional<ApiReply> refusal;
        if (path != livePath) {
            refusal = ApiReply::error(404, "not_found");
        } else {
            if (m_simulated)
                m_requests.add(seen(request));
            m_account->advanceTo(now());
            if (!authorized(request) || m_faults.active(FaultKind::revoked))
                refusal = ApiReply::error(401, "unauthorized");
            else if (m_faults.take(FaultKind::liveRefuse))
                refusal = ApiReply::error(503, "live_unavailable");
            else if (auto noCar = m_account->refuseLive())
                // As /state refuses it: there is no car whose state could stream.
                refusal = std::move(noCar);
        }
        if (!refusal) {
            if (m_limit)
                m_limit->release(socket);
            return true;
        }
        m_refusedUpgrades.emplace_back(socket, std::move(*refusal));
        return false;
    }

    std::optional<int> delayMs;
    bool drop = false;
    std::optional<QCoro::Task<ApiReply>> pending;
    ApiReply reply;
    const ApiRequest asked = apiRequest(request, path);
    if (path == apiPrefix || path.startsWith(apiPrefix + u'/')) {
        if (m_simulated)
            m_requests.add(seen(request));
        const QString apiPath = path.mid(apiPrefix.size());
        const std::optional<QString> device = authorized(request);
        if (!device) {
            reply = ApiReply::error(
                401, "unauthorized", QStringLiteral("This device token was not issued by this server."));
        } else if (m_faults.active(FaultKind::revoked)) {
            reply = ApiReply::error(401, "unauthorized", QStringLiteral("This device token was revoked."));
        } else {
            delayMs = m_faults.takeDelay(apiPath);
            if (auto fault = m_faults.takeForRequest(apiPath)) {
                if (fault->kind == FaultKind::drop) {
                    drop = true;
                } else if (auto played = faultReply(*fault)) {
                    reply = { played->status, played->body, played->contentType, played->retryAfter, {} };
                }
            } else if (const Endpoints::Route route = Endpoints::route(asked.method, apiPath); route.endpoint) {
                m_account->advanceTo(now());
                pending = m_account->answer(*route.endpoint, apiRequest(request, apiPath), route.segments, *device);
            } else if (!route.allowed.isEmpty()) {
                reply = ApiReply::error(
                    405, "method_not_allowed", QStringLiteral("%1 is not allowed here.").arg(asked.method));
                reply.allow = route.allowed.join(", ");
            } else {
                reply
                    = ApiReply::error(404, "not_found", QStringLiteral("Nothing lives at /nimbo/api%1.").arg(apiPath));
            }
        }
    } else if (m_simulated && path.startsWith(QLatin1String("/admin/"))) {
        reply = authorized(request)
            ? answerAdmin(request)
            : ApiReply::error(401, "unauthorized", QStringLiteral("This device token was not issued by this server."));
    } else if (request.method() == QHttpServerRequest::Method::Get) {
        pending = [](QCoro::Task<std::optional<ApiReply>> page, QString where) -> QCoro::Task<ApiReply> {
            std::optional<ApiReply> shown = co_await std::move(page);
            co_return shown ? std::move(*shown)
                            : ApiReply::error(404, "not_found", QStringLiteral("Nothing lives at %1.").arg(where));
        }(m_account->page(asked), path);
    } else {
        reply = ApiReply::error(404, "not_found", QStringLiteral("Nothing lives at %1.").arg(path));
    }

    if (drop) {
        broadcast(m_account->takeFrames());
        QTimer::singleShot(0, socket, [guard = QPointer<QTcpSocket>(socket)] {
            if (guard)
                guard->abort();
        });
        return true;
    }
    if (!pending)
        pending = [](ApiReply ready) -> QCoro::Task<ApiReply> { co_return ready; }(std::move(reply));
    auto responder = std::make_shared<QHttpServerResponder>(Front::makeResponder(request, socket));
    deliver(this, std::move(*pending), std::move(responder), socket, delayMs);
    return true;
}

QCoro::Task<void> NimboServer::deliver(QPointer<NimboServer> self, QCoro::Task<ApiReply> answer,
    std::shared_ptr<QHttpServerResponder> responder, QPointer<QTcpSocket> socket, std::optional<int> delayMs)
{
    ApiReply reply;
    try {
        reply = co_await std::move(answer);
    } catch (const std::exception&) {
        // A fault of ours: the client hears it rather than waiting for nothing.
        reply = ApiReply::error(500, "internal", QStringLiteral("The server failed to answer."));
    }
    if (!self)
        co_return;
    // What the request set off is heard on the live stream before its answer arrives.
    self->broadcast(self->m_account->takeFrames());
    if (!delayMs) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            write(*responder, reply);
        co_return;
    }
    QTimer::singleShot(*delayMs, self, [responder, reply, socket] {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            write(*responder, reply);
    });
}

void NimboServer::rejectUpgrade(const QHttpServerRequest& request, QTcpSocket* socket)
{
    ApiReply reply = ApiReply::error(404, "not_found");
    for (auto it = m_refusedUpgrades.begin(); it != m_refusedUpgrades.end(); ++it) {
        if (it->first == socket) {
            reply = std::move(it->second);
            m_refusedUpgrades.erase(it);
            break;
        }
    }
    QHttpServerResponder responder = Front::makeResponder(request, socket);
    write(responder, reply);
}

ApiReply NimboServer::answerAdmin(const QHttpServerRequest& request)
{
    const QString path = request.url().path();
    const auto method = request.method();
    using M = QHttpServerRequest::Method;
    if (path == u"/admin/fault" && method == M::Delete) {
        clearFaults();
        return ApiReply::json(JSONTree::object({ { "ok", true } }));
    }
    if (path == u"/admin/fault" && method == M::Post) {
        auto body = Json::decode<AdminFault>(request.body());
        if (!body)
            return ApiReply::error(400, "bad_request", body.error().message);
        auto fault = parseFault(body->fault);
        if (!fault)
            return ApiReply::error(400, "unknown_fault", fault.error().message);
        if (body->count) {
            if (body->count->value < 1 || body->count->value > 1000000)
                return ApiReply::error(400, "bad_request", QStringLiteral("\"count\" must be from 1 to 1000000."));
            fault->remaining = static_cast<int>(body->count->value);
        }
        if (body->path) {
            if (!body->path->startsWith(u'/'))
                return ApiReply::error(400, "bad_request", QStringLiteral("\"path\" must begin with \"/\"."));
            fault->pathPrefix = *body->path;
        }
        if (body->delayMs) {
            if (body->delayMs->value < 0 || body->delayMs->value > 120000)
                return ApiReply::error(400, "bad_request", QStringLiteral("\"delayMs\" must be from 0 to 120000."));
            fault->delayMs = static_cast<int>(body->delayMs->value);
        }
        if (body->frames) {
            if (body->frames->value < 1 || body->frames->value > 1000000)
                return ApiReply::error(400, "bad_request", QStringLiteral("\"frames\" must be from 1 to 1000000."));
            fault->frames = static_cast<int>(body->frames->value);
        }
        if (body->retryAfter) {
            // The value goes into a header line: nothing may end the line early.
            for (QChar c : *body->retryAfter)
                if (c.unicode() < 0x20 || c.unicode() > 0x7e)
                    return ApiReply::error(
                        400, "bad_request", QStringLiteral("\"retryAfter\" must be printable ASCII."));
            fault->retryAfter = body->retryAfter->toLatin1();
        }
        addFault(*fault);
        return ApiReply::json(JSONTree::object({ { "ok", true } }));
    }
    if (path == u"/admin/requests" && method == M::Get)
        return ApiReply::json(m_requests.all());
    if (path == u"/admin/requests" && method == M::Delete) {
        m_requests.clear();
        return ApiReply::json(JSONTree::object({ { "ok", true } }));
    }
    if (path == u"/admin/live" && method == M::Post) {
        const bool binary = request.query().queryItemValue(QStringLiteral("binary")) == u"true";
        return ApiReply::json(JSONTree::object({ { "sent", pushLiveFrame(request.body(), binary) } }));
    }
    if (path == u"/admin/advance" && method == M::Post) {
        auto body = Json::decode<AdminAdvance>(request.body());
        if (!body)
            return ApiReply::error(400, "bad_request", body.error().message);
        if (!(body->seconds > 0 && body->seconds <= 31 * 86400.0))
            return ApiReply::error(
                400, "bad_request", QStringLiteral("\"seconds\" must be above 0 and at most 31 days."));
        skip(body->seconds);
        return ApiReply::json(JSONTree::object({ { "now", std::floor(m_simulated->now().unixMillis()) } }));
    }
    m_simulated->advanceTo(now());
    return m_simulated->handleAdmin(apiRequest(request, path));
}

void NimboServer::acceptLive()
{
    while (m_http->hasPendingWebSocketConnections()) {
        QWebSocket* socket = m_http->nextPendingWebSocketConnection().release();
        if (!socket)
            break;
        socket->setParent(this);
        // What happened up to now goes to the connections already open; the new one learns
        // it from its opening frames, and nothing older may follow them.
        m_account->advanceTo(now());
        broadcast(m_account->takeFrames());
        m_live.push_back(socket);
        if (auto token = Bearer::token(socket->request().rawHeader("authorization")))
            if (auto device = m_account->deviceFor(*token))
                m_liveDevice[socket] = *device;
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            std::erase(m_live, socket);
            m_liveDevice.erase(socket);
            m_framesBeforeDrop.erase(socket);
            socket->deleteLater();
        });
        if (m_faults.take(FaultKind::liveJunk))
            sendJunk(socket);
        // What the connection would have missed: the snapshot and the commands that
        // finished meanwhile. These opening frames do not count towards a drop.
        for (const QByteArray& frame : m_account->openingFrames()) {
            socket->sendTextMessage(QString::fromUtf8(frame));
            ++m_framesSent;
        }
        if (auto drop = m_faults.take(FaultKind::liveDrop))
            dropAfter(socket, drop->frames);
    }
}

void NimboServer::dropLive(QWebSocket* socket)
{
    socket->flush();
    QTimer::singleShot(0, socket, [socket] { socket->abort(); });
}

void NimboServer::dropAfter(QWebSocket* socket, int frames)
{
    int& left = m_framesBeforeDrop[socket];
    left = std::max(0, frames - 1);
    if (left == 0)
        dropLive(socket);
}

void NimboServer::sendFrame(QWebSocket* socket, const QByteArray& frame, bool binary)
{
    // A connection being dropped gets nothing more.
    if (auto marked = m_framesBeforeDrop.find(socket); marked != m_framesBeforeDrop.end() && marked->second == 0)
        return;
    if (binary) {
        socket->sendBinaryMessage(frame);
    } else {
        socket->sendTextMessage(QString::fromUtf8(frame));
        ++m_framesSent;
    }
    // Looked up again: a failed send may have closed the socket meanwhile.
    if (auto marked = m_framesBeforeDrop.find(socket); marked != m_framesBeforeDrop.end() && --marked->second == 0)
        dropLive(socket);
}

void NimboServer::sendJunk(QWebSocket* socket)
{
    socket->sendTextMessage(QStringLiteral("{\"type\":\"heartbeat\",\"at\":1}"));
    socket->sendTextMessage(QStringLiteral("this is not JSON"));
    socket->sendTextMessage(QStringLiteral("{\"snapshot\":{}}"));
    socket->sendTextMessage(QStringLiteral("{\"type\":\"command\",\"record\":{\"id\":7}}"));
    socket->sendBinaryMessage(QByteArray("\x00\x01 binary", 9));
}

int NimboServer::pushLiveFrame(const QByteArray& frame, bool binary)
{
    // A failed send may close a socket and take it off the list while we walk it.
    const std::vector<QWebSocket*> open = m_live;
    for (QWebSocket* socket : open)
        sendFrame(socket, frame, binary);
    return static_cast<int>(open.size());
}

void NimboServer::broadcast(const std::vector<QByteArray>& frames)
{
    for (const QByteArray& frame : frames) {
        if (!m_live.empty() && m_faults.take(FaultKind::liveJunk)) {
            const std::vector<QWebSocket*> open = m_live;
            for (QWebSocket* socket : open)
                sendJunk(socket);
        }
        pushLiveFrame(frame);
    }
}

void NimboServer::tick()
{
    m_account->advanceTo(now());
    broadcast(m_account->takeFrames());
    // About once a second: a device revoked meanwhile stops hearing the car.
    if (++m_ticks % (1000 / tickMs) == 0)
        checkDevices();
}

void NimboServer::checkDevices()
{
    const std::vector<QWebSocket*> open = m_live;
    for (QWebSocket* socket : open) {
        auto device = m_liveDevice.find(socket);
        if (device == m_liveDevice.end() || !m_account->stillAllowed(device->second))
            dropLive(socket);
    }
}
