#pragma once

#include "Foundation/Cancellation.h"
#include "Foundation/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

// One HTTP/1.1 request on a connection of its own, and its answer read under limits.
//
// Qt's HTTP layer follows redirects with the request's own headers, sends a request
// again when a connection closes before the answer, and keeps whatever a server sends.
// The device token must reach the configured server once per call and nowhere else, and
// a hostile server must not exhaust memory or time, so the client speaks the protocol
// itself: nothing is ever sent twice, a 3xx is an answer like any other, and every part
// of the answer has a limit that is checked while it arrives.
namespace Http {

struct Limits {
    // Status line and headers together (and a chunked body's trailers).
    qint64 headerBytes = 64 * 1024;
    // The body after transfer decoding.
    qint64 bodyBytes = 64 * 1024 * 1024;
    // Silence in either direction.
    std::chrono::milliseconds idle { 60'000 };
    // The whole exchange, from connecting to the last byte.
    std::chrono::milliseconds total { 180'000 };
};

struct Answer {
    int status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // names in lower case, in arrival order
    QByteArray body;

    // The first header of that lower-case name.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct Failure {
    enum class Kind {
        cancelled,
        // No answer: the server could not be reached, went silent, or closed the
        // connection before its answer was complete.
        unreachable,
        // An answer arrived that breaks a limit or the protocol.
        refused,
    };
    Kind kind = Kind::unreachable;
    QString message; // a finished sentence
};

// Sends method on the request's URL with its raw headers (plus host, content-length and
// "connection: close") and the body, and reads the answer. http and https only.
QCoro::Task<Result<Answer, Failure>> exchange(QNetworkRequest request, QByteArray method,
    std::optional<QByteArray> body, Limits limits, CancellationToken cancel,
    QNetworkProxy proxy = QNetworkProxy(QNetworkProxy::DefaultProxy));

// The answer in `bytes`, read as a socket would deliver it in pieces of `pieceBytes` and
// then closed: what exchange() makes of the same bytes from a server.
Result<Answer, Failure> readAnswer(QByteArrayView bytes, qsizetype pieceBytes, const Limits& limits = {});

} // namespace Http
