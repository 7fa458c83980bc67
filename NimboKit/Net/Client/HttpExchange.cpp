#include "HttpExchange.h"

#include "Foundation/AsyncEvent.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#ifndef QT_NO_SSL
#include <QSslSocket>
#endif

#include <algorithm>
#include <memory>

namespace Http {

std::optional<QByteArray> Answer::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key) == name)
            return value;
    return std::nullopt;
}

namespace {

// What Qt's socket may hold before we take it, and what we take at once.
constexpr qint64 readChunk = 256 * 1024;
// A chunk-size line with its extensions, or the line ending after a chunk.
constexpr qsizetype maxChunkLine = 4096;
// "100 Continue" and its kind before the real answer; a server has no cause to send many.
constexpr int maxInterimAnswers = 5;

QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString durationText(std::chrono::milliseconds duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds >= 120 && seconds % 60 == 0)
        return QStringLiteral("%1 minutes").arg(seconds / 60);
    if (seconds >= 1)
        return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
    return QStringLiteral("%1 ms").arg(duration.count());
}

Failure refused(QString message)
{
    return { Failure::Kind::refused, std::move(message) };
}

Failure notHTTP()
{
    return refused(QStringLiteral("The Nimbo server's answer is not valid HTTP."));
}

bool isToken(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (char c : name)
        if (c <= ' ' || c >= 0x7f || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' || c == ';' || c == '<'
            || c == '>' || c == '=' || c == '?' || c == '@' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"'
            || c == '\\')
            return false;
    return true;
}

// A non-negative decimal or hexadecimal number that fits in 62 bits, or nothing.
std::optional<qint64> number(QByteArrayView text, int base)
{
    if (text.isEmpty() || text.size() > (base == 16 ? 15 : 18))
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// Reads one answer from the bytes as they arrive, holding no more than the limits allow.
class AnswerReader {
public:
    enum class State { reading, done, failed };

    AnswerReader(const Limits& limits, bool bodiless)
        : m_limits(limits)
        , m_bodiless(bodiless)
    {
    }

    State feed(QByteArrayView bytes)
    {
        while (m_state == State::reading && !bytes.isEmpty())
            bytes = step(bytes);
        return m_state;
    }

    // The server closed the connection; `ended` says the close was the server's own (over
    // TLS, its close message), not a connection cut on the way.
    State closed(bool ended = true)
    {
        if (m_state != State::reading)
            return m_state;
        if (m_phase == Phase::untilClose && ended)
            return m_state = State::done;
        m_failure = { Failure::Kind::unreachable,
            QStringLiteral("The Nimbo server closed the connection before its answer was complete.") };
        return m_state = State::failed;
    }

    Answer take() { return std::move(m_answer); }
    const Failure& failure() const { return m_failure; }

private:
    enum class Phase { head, sized, chunkSize, chunkData, chunkEnd, trailers, untilClose };

    State fail(Failure failure)
    {
        m_failure = std::move(failure);
        return m_state = State::failed;
    }

    QByteArrayView step(QByteArrayView bytes)
    {
        switch (m_phase) {
        case Phase::head:
            return head(bytes);
        case Phase::sized:
        case Phase::untilClose:
        case Phase::chunkData:
            return data(bytes);
        case Phase::chunkSize:
        case Phase::chunkEnd:
        case Phase::trailers:
            return line(bytes);
        }
        return {};
    }

    QByteArrayView head(QByteArrayView bytes)
    {
        // Only the tail of what was held can start the blank line that ends the head.
        const qsizetype searchFrom = std::max<qsizetype>(0, m_pending.size() - 3);
        m_pending.append(bytes);
        qsizetype end = -1;
        for (qsizetype i = searchFrom; i < m_pending.size(); ++i) {
            if (m_pending[i] != '\n')
                continue;
            if (i >= 1 && m_pending[i - 1] == '\n') {
                end = i + 1;
                break;
            }
            if (i >= 2 && m_pending[i - 1] == '\r' && m_pending[i - 2] == '\n') {
                end = i + 1;
                break;
            }
        }
        if ((end < 0 ? m_pending.size() : end) > m_limits.headerBytes) {
            fail(refused(QStringLiteral("The Nimbo server's answer has more than %1 of headers; Nimbo stopped "
                                        "reading it.")
                             .arg(sizeText(m_limits.headerBytes))));
            return {};
        }
        if (end < 0)
            return {};
        const QByteArray rest = m_pending.mid(end);
        m_pending.truncate(end);
        if (!parseHead(m_pending))
            return {};
        m_pending.clear();
        // What followed the head is fed again: a second head after a 1xx, or the body.
        m_tail = rest;
        return m_tail;
    }

    bool parseHead(const QByteArray& text)
    {
        QList<QByteArray> lines = text.split('\n');
        for (QByteArray& l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        const QByteArray& statusLine = lines.value(0);
        if (!(statusLine.startsWith("HTTP/1.1 ") || statusLine.startsWith("HTTP/1.0 ")) || statusLine.size() < 12) {
            fail(notHTTP());
            return false;
        }
        const auto status = number(QByteArrayView(statusLine).sliced(9, 3), 10);
        // 101 switches protocols, which a plain request never asked for.
        if (!status || *status < 100 || *status == 101 || (statusLine.size() > 12 && statusLine[12] != ' ')) {
            fail(notHTTP());
            return false;
        }
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& l = lines[i];
            if (l.isEmpty())
                continue;
            const qsizetype colon = l.indexOf(':');
            if (colon <= 0 || !isToken(QByteArrayView(l).first(colon))) {
                fail(notHTTP());
                return false;
            }
            // A carriage return or NUL inside a value is a line break or an end to someone.
            const QByteArray value = l.sliced(colon + 1).trimmed();
            if (value.contains('\r') || value.contains('\0')) {
                fail(notHTTP());
                return false;
            }
            headers.emplace_back(l.first(colon).toLower(), value);
        }
        if (*status < 200) {
            // Interim answers ("100 Continue") come before the real one; a handful at most.
            if (++m_interimAnswers > maxInterimAnswers) {
                fail(notHTTP());
                return false;
            }
            m_phase = Phase::head;
            return true;
        }
        m_answer.status = static_cast<int>(*status);
        m_answer.headers = std::move(headers);
        return frameBody();
    }

    bool frameBody()
    {
        if (m_bodiless || m_answer.status == 204 || m_answer.status == 304) {
            m_state = State::done;
            return true;
        }
        // The one transfer coding a client that asked for no other may meet: chunked, alone.
        const auto codings = std::count_if(m_answer.headers.begin(), m_answer.headers.end(),
            [](const auto& header) { return header.first == "transfer-encoding"; });
        if (codings > 0) {
            if (codings > 1 || m_answer.header("transfer-encoding")->toLower() != "chunked") {
                fail(notHTTP());
                return false;
            }
            m_phase = Phase::chunkSize;
            return true;
        }
        std::optional<qint64> length;
        for (const auto& [name, value] : m_answer.headers) {
            if (name != "content-length")
                continue;
            const auto given = number(value, 10);
            if (!given || (length && *length != *given)) {
                fail(notHTTP());
                return false;
            }
            length = given;
        }
        if (!length) {
            m_phase = Phase::untilClose;
            return true;
        }
        if (*length > m_limits.bodyBytes) {
            fail(tooLarge());
            return false;
        }
        m_left = *length;
        m_phase = Phase::sized;
        if (m_left == 0)
            m_state = State::done;
        return true;
    }

    Failure tooLarge() const
    {
        return refused(QStringLiteral("The Nimbo server's answer is larger than %1; Nimbo stopped reading it.")
                           .arg(sizeText(m_limits.bodyBytes)));
    }

    QByteArrayView data(QByteArrayView bytes)
    {
        const qsizetype take
            = m_phase == Phase::untilClose ? bytes.size() : qsizetype(std::min<qint64>(m_left, bytes.size()));
        if (m_answer.body.size() + take > m_limits.bodyBytes) {
            fail(tooLarge());
            return {};
        }
        m_answer.body.append(bytes.first(take));
        if (m_phase == Phase::untilClose)
            return {};
        m_left -= take;
        if (m_left == 0) {
            if (m_phase == Phase::sized)
                m_state = State::done;
            else
                m_phase = Phase::chunkEnd;
        }
        return bytes.sliced(take);
    }

    // One line of the chunked framing.
    QByteArrayView line(QByteArrayView bytes)
    {
        const qsizetype newline = bytes.indexOf('\n');
        const qsizetype take = newline < 0 ? bytes.size() : newline + 1;
        const qsizetype cap = m_phase == Phase::trailers ? m_limits.headerBytes - m_trailerBytes : maxChunkLine;
        if (m_pending.size() + take > cap) {
            if (m_phase == Phase::trailers)
                fail(refused(QStringLiteral("The Nimbo server's answer has more than %1 of headers; Nimbo stopped "
                                            "reading it.")
                                 .arg(sizeText(m_limits.headerBytes))));
            else
                fail(notHTTP());
            return {};
        }
        m_pending.append(bytes.first(take));
        if (newline < 0)
            return {};
        QByteArray text = std::exchange(m_pending, {});
        if (m_phase == Phase::trailers)
            m_trailerBytes += text.size();
        text.chop(1);
        if (text.endsWith('\r'))
            text.chop(1);
        switch (m_phase) {
        case Phase::chunkSize: {
            const qsizetype extensions = text.indexOf(';');
            const auto size
                = number(QByteArrayView(text).first(extensions < 0 ? text.size() : extensions).trimmed(), 16);
            if (!size) {
                fail(notHTTP());
                return {};
            }
            if (m_answer.body.size() + *size > m_limits.bodyBytes) {
                fail(tooLarge());
                return {};
            }
            m_left = *size;
            m_phase = *size == 0 ? Phase::trailers : Phase::chunkData;
            break;
        }
        case Phase::chunkEnd:
            if (!text.isEmpty()) {
                fail(notHTTP());
                return {};
            }
            m_phase = Phase::chunkSize;
            break;
        case Phase::trailers:
            if (text.isEmpty())
                m_state = State::done;
            break;
        default:
            break;
        }
        return bytes.sliced(take);
    }

    Limits m_limits;
    bool m_bodiless;
    State m_state = State::reading;
    Phase m_phase = Phase::head;
    QByteArray m_pending;
    QByteArray m_tail;
    qint64 m_left = 0;
    qint64 m_trailerBytes = 0;
    int m_interimAnswers = 0;
    Answer m_answer;
    Failure m_failure;
};

QByteArray requestBytes(const QNetworkRequest& request, const QByteArray& method, const std::optional<QByteArray>& body)
{
    const QUrl url = request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());

    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nhost: " + host + "\r\n";
    for (const QByteArray& name : request.rawHeaderList())
        out += name + ": " + request.rawHeader(name) + "\r\n";
    if (body)
        out += "content-length: " + QByteArray::number(body->size()) + "\r\n";
    out += "accept-encoding: identity\r\nconnection: close\r\n\r\n";
    if (body)
        out += *body;
    return out;
}

// A request that would put more than one line where one belongs is never written.
bool writable(const QNetworkRequest& request, const QByteArray& method)
{
    const auto oneLine
        = [](const QByteArray& text) { return !text.contains('\r') && !text.contains('\n') && !text.contains('\0'); };
    if (!isToken(method))
        return false;
    for (const QByteArray& name : request.rawHeaderList())
        if (!isToken(name) || !oneLine(request.rawHeader(name)))
            return false;
    return true;
}

#ifndef QT_NO_SSL
// Why the server's certificate is not trusted, in words; the fault an owner can act on
// first.
QString untrustedBecause(const QList<QSslError>& errors)
{
    const auto has = [&](QSslError::SslError kind) {
        return std::any_of(errors.begin(), errors.end(), [&](const QSslError& e) { return e.error() == kind; });
    };
    if (has(QSslError::CertificateExpired))
        return QStringLiteral("it has expired");
    if (has(QSslError::CertificateNotYetValid))
        return QStringLiteral("it is not valid yet");
    if (has(QSslError::HostNameMismatch))
        return QStringLiteral("it was issued for another name");
    if (has(QSslError::SelfSignedCertificate) || has(QSslError::SelfSignedCertificateInChain))
        return QStringLiteral("it is self-signed");
    if (has(QSslError::UnableToGetLocalIssuerCertificate) || has(QSslError::UnableToVerifyFirstCertificate)
        || has(QSslError::UnableToGetIssuerCertificate))
        return QStringLiteral("no authority this computer trusts has signed it");
    if (has(QSslError::CertificateRevoked))
        return QStringLiteral("it was revoked");
    return errors.isEmpty() ? QStringLiteral("the secure connection failed") : errors.first().errorString();
}
#endif

// The state of one exchange, shared by the socket's callbacks and the waiting coroutine.
struct Exchange {
    Exchange(const Limits& limits, bool bodiless)
        : reader(limits, bodiless)
    {
    }

    AnswerReader reader;
    std::unique_ptr<QTcpSocket> socket;
    std::optional<QString> untrusted; // why the server's certificate was refused
    // Over TLS an answer that runs to the close is whole only once the server's TLS close
    // has come; plain TCP cannot tell.
    bool ended = true;
    QTimer idle;
    QTimer total;
    std::shared_ptr<AsyncEvent> settled = std::make_shared<AsyncEvent>();
    std::optional<Result<Answer, Failure>> outcome;

    void finish(Result<Answer, Failure> result)
    {
        if (outcome)
            return;
        outcome.emplace(std::move(result));
        idle.stop();
        total.stop();
        settled->set();
    }

    void settle(AnswerReader::State state)
    {
        if (state == AnswerReader::State::done)
            finish(reader.take());
        else if (state == AnswerReader::State::failed)
            finish(Unexpected { reader.failure() });
    }

    void pump()
    {
        while (!outcome && socket->bytesAvailable() > 0) {
            const QByteArray chunk = socket->read(readChunk);
            if (chunk.isEmpty())
                break;
            idle.start();
            settle(reader.feed(chunk));
        }
    }

    void closed()
    {
        if (untrusted) {
            failUntrusted();
            return;
        }
        pump();
        if (!outcome)
            settle(reader.closed(ended));
    }

    // Nothing was sent; the owner must look at the address, not wait for the network.
    void failUntrusted()
    {
        finish(Unexpected { refused(QStringLiteral("The certificate of Nimbo's server is not trusted: %1. Nothing "
                                                   "was sent. Check the server address in Nimbo's settings.")
                                        .arg(untrusted.value_or(QString()))) });
    }
};

} // namespace

Result<Answer, Failure> readAnswer(QByteArrayView bytes, qsizetype pieceBytes, const Limits& limits)
{
    AnswerReader reader(limits, false);
    AnswerReader::State state = AnswerReader::State::reading;
    const qsizetype piece = std::max<qsizetype>(1, pieceBytes);
    for (qsizetype at = 0; at < bytes.size() && state == AnswerReader::State::reading; at += piece)
        state = reader.feed(bytes.sliced(at, std::min(piece, bytes.size() - at)));
    if (state == AnswerReader::State::reading)
        state = reader.closed();
    if (state == AnswerReader::State::done)
        return reader.take();
    return Unexpected { reader.failure() };
}

QCoro::Task<Result<Answer, Failure>> exchange(QNetworkRequest request, QByteArray method,
    std::optional<QByteArray> body, Limits limits, CancellationToken cancel, QNetworkProxy proxy)
{
    if (cancel.isCancelled())
        co_return Unexpected { Failure { Failure::Kind::cancelled, {} } };
    const QUrl url = request.url();
    const bool tls = url.scheme() == u"https";
    if ((!tls && url.scheme() != u"http") || url.host().isEmpty() || !writable(request, method))
        co_return Unexpected { refused(QStringLiteral("Nimbo cannot send this request.")) };

    auto state = std::make_shared<Exchange>(limits, method == "HEAD");
    Exchange* x = state.get();
#ifndef QT_NO_SSL
    if (tls)
        x->socket = std::make_unique<QSslSocket>();
#else
    if (tls)
        co_return Unexpected { refused(QStringLiteral("This build of Nimbo cannot speak https.")) };
#endif
    if (!x->socket)
        x->socket = std::make_unique<QTcpSocket>();
    QTcpSocket* socket = x->socket.get();
    socket->setProxy(proxy);
    socket->setReadBufferSize(readChunk);

    x->idle.setSingleShot(true);
    x->idle.setInterval(limits.idle);
    x->total.setSingleShot(true);
    x->total.setInterval(limits.total);
    QObject::connect(&x->idle, &QTimer::timeout, socket, [x, limits] {
        x->finish(Unexpected { Failure { Failure::Kind::unreachable,
            QStringLiteral("The Nimbo server sent nothing for %1.").arg(durationText(limits.idle)) } });
    });
    QObject::connect(&x->total, &QTimer::timeout, socket, [x, limits] {
        x->finish(Unexpected { refused(QStringLiteral("The Nimbo server took longer than %1 to answer; Nimbo gave up.")
                                           .arg(durationText(limits.total))) });
    });

    const QByteArray bytes = requestBytes(request, method, body);
    const auto send = [x, bytes] {
        x->idle.start();
        x->socket->write(bytes);
    };
#ifndef QT_NO_SSL
    if (tls)
        QObject::connect(static_cast<QSslSocket*>(socket), &QSslSocket::encrypted, socket, send);
    else
#endif
        QObject::connect(socket, &QTcpSocket::connected, socket, send);
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [x] { x->idle.start(); });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [x] { x->pump(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [x] { x->closed(); });
#ifndef QT_NO_SSL
    if (tls)
        QObject::connect(static_cast<QSslSocket*>(socket), &QSslSocket::sslErrors, socket,
            [x](const QList<QSslError>& errors) { x->untrusted = untrustedBecause(errors); });
#endif
    x->ended = !tls;
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [x, tls](QAbstractSocket::SocketError error) {
        if (x->untrusted)
            x->failUntrusted();
        else if (error == QAbstractSocket::RemoteHostClosedError) {
#ifndef QT_NO_SSL
            // The TLS layer names the server's close message thus; a cut connection
            // comes from the TCP socket beneath it.
            if (tls
                && x->socket->errorString()
                    == QCoreApplication::translate("QSslSocket", "The TLS/SSL connection has been closed"))
                x->ended = true;
#endif
            x->closed();
        } else
            x->finish(Unexpected { Failure { Failure::Kind::unreachable, x->socket->errorString() } });
    });
    auto registration = cancel.onCancel([settled = x->settled] { settled->set(); });

    x->total.start();
    x->idle.start();
#ifndef QT_NO_SSL
    if (tls)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
#endif
        socket->connectToHost(url.host(), quint16(url.port(80)));

    co_await *x->settled;
    registration.reset();
    x->idle.stop();
    x->total.stop();
    socket->disconnect();
    socket->abort();
    if (cancel.isCancelled())
        co_return Unexpected { Failure { Failure::Kind::cancelled, {} } };
    co_return std::move(*x->outcome);
}

} // namespace Http
