#pragma once

#include "Foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Failures the server plays on purpose so that every error path of a client can be
// exercised against a real socket.
enum class FaultKind {
    rateLimit,
    rateLimitNoRetry,
    serverError,
    unavailable,
    badGateway,
    loginRequired,
    unauthorized,
    billing,
    forbidden,
    noVehicle,
    conflict,
    partnerUnregistered,
    notFound,
    slow,
    badBody,
    wrongShape,
    drop,
    liveRefuse,
    liveDrop,
    liveJunk,
    revoked,
};

struct FaultInfo {
    FaultKind kind;
    const char* name;
    const char* summary;
};

// Every fault, in the order --help lists them.
const std::vector<FaultInfo>& allFaults();
std::optional<FaultKind> faultNamed(const QString& name);
QString faultName(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::serverError;
    int remaining = -1; // requests (or live connections) it still applies to; -1: no limit
    QString pathPrefix; // after "/nimbo/api"; empty: every path
    int delayMs = 2000; // slow answers only
    int frames = 1; // live-drop only: frames a connection gets before it is dropped
    QByteArray retryAfter; // replaces the fault's own "retry-after" header when not empty
};

// "NAME" or "NAME@/path".
Result<Fault> parseFault(const QString& text);

// The answer a failing request gets instead of its own.
struct FaultReply {
    int status = 500;
    QByteArray body;
    QByteArray contentType;
    QByteArray retryAfter; // no header when empty
};

// The reply of an HTTP fault; nothing for slow answers, dropped connections and live faults.
std::optional<FaultReply> faultReply(const Fault& fault);

// The faults active now. Each use of a counted fault spends one count.
class FaultPlan {
public:
    void add(Fault fault) { m_faults.push_back(std::move(fault)); }
    void clear() { m_faults.clear(); }
    bool empty() const { return m_faults.empty(); }
    // The first HTTP fault (slow answers aside) that applies to the path, spent.
    std::optional<Fault> takeForRequest(const QString& path);
    // The delay of a slow-answer fault that applies to the path, spent.
    std::optional<int> takeDelay(const QString& path);
    // A live-stream fault of this kind, spent.
    std::optional<Fault> take(FaultKind kind);
    bool active(FaultKind kind) const;

private:
    std::optional<Fault> takeWhere(const QString& path, bool (*matches)(FaultKind));
    std::vector<Fault> m_faults;
};
