#include "Faults.h"

namespace {
bool isHttpFault(FaultKind kind)
{
    return kind != FaultKind::slow && kind != FaultKind::liveRefuse && kind != FaultKind::liveDrop
        && kind != FaultKind::liveJunk && kind != FaultKind::revoked;
}
bool isSlow(FaultKind kind)
{
    return kind == FaultKind::slow;
}

FaultReply jsonError(int status, const char* code, QByteArray retryAfter = {})
{
    return { status, QByteArray(R"({"error":")") + code + "\"}", "application/json", std::move(retryAfter) };
}
} // namespace

const std::vector<FaultInfo>& allFaults()
{
    static const std::vector<FaultInfo> table {
        { FaultKind::rateLimit, "rate-limit", "429 with retry-after 5" },
        { FaultKind::rateLimitNoRetry, "rate-limit-no-retry", "429 without retry-after" },
        { FaultKind::serverError, "server-error", "500" },
        { FaultKind::unavailable, "unavailable", "503 with retry-after 3" },
        { FaultKind::badGateway, "bad-gateway", "502 with a body that is not JSON" },
        { FaultKind::loginRequired, "login-required", "401 \"tesla_login_required\"" },
        { FaultKind::unauthorized, "unauthorized", "401 without a known code" },
        { FaultKind::billing, "billing", "402" },
        { FaultKind::forbidden, "forbidden", "403" },
        { FaultKind::noVehicle, "no-vehicle", "409 \"no_vehicle\"" },
        { FaultKind::conflict, "conflict", "409 with another code" },
        { FaultKind::partnerUnregistered, "partner-unregistered", "412" },
        { FaultKind::notFound, "not-found", "404" },
        { FaultKind::slow, "slow", "the real answer, 2 s late" },
        { FaultKind::badBody, "bad-body", "200 with a body that is not JSON" },
        { FaultKind::wrongShape, "wrong-shape", "200 with a JSON object of the wrong shape" },
        { FaultKind::drop, "drop", "the connection closed without an answer" },
        { FaultKind::liveRefuse, "live-refuse", "live stream connections refused (503)" },
        { FaultKind::liveDrop, "live-drop",
            "live stream connections dropped after the first frame (after \"frames\" frames through /admin/fault)" },
        { FaultKind::liveJunk, "live-junk", "unknown, malformed and binary frames before every live frame" },
        { FaultKind::revoked, "revoked",
            "the device token revoked: API and live stream answer 401, open live connections are closed" },
    };
    return table;
}

std::optional<FaultKind> faultNamed(const QString& name)
{
    for (const FaultInfo& f : allFaults())
        if (name == QLatin1String(f.name))
            return f.kind;
    return std::nullopt;
}

QString faultName(FaultKind kind)
{
    for (const FaultInfo& f : allFaults())
        if (f.kind == kind)
            return QLatin1String(f.name);
    return {};
}

Result<Fault> parseFault(const QString& text)
{
    const qsizetype at = text.indexOf(u'@');
    const QString name = at < 0 ? text : text.left(at);
    const auto kind = faultNamed(name);
    if (!kind)
        return fail(QStringLiteral("Unknown fault \"%1\". Run nimbo-server --help for the list.").arg(name));
    Fault fault;
    fault.kind = *kind;
    if (at >= 0) {
        fault.pathPrefix = text.mid(at + 1);
        if (!fault.pathPrefix.startsWith(u'/'))
            return fail(QStringLiteral("The path of fault \"%1\" must begin with \"/\".").arg(name));
    }
    return fault;
}

std::optional<FaultReply> faultReply(const Fault& fault)
{
    std::optional<FaultReply> reply;
    switch (fault.kind) {
    case FaultKind::rateLimit:
        reply = jsonError(429, "rate_limited", QByteArray("5"));
        break;
    case FaultKind::rateLimitNoRetry:
        reply = jsonError(429, "rate_limited");
        break;
    case FaultKind::serverError:
        reply = jsonError(500, "internal");
        break;
    case FaultKind::unavailable:
        reply = jsonError(503, "vehicle_unavailable", QByteArray("3"));
        break;
    case FaultKind::badGateway:
        reply = FaultReply { 502, "upstream timed out", "text/plain", {} };
        break;
    case FaultKind::loginRequired:
        reply = jsonError(401, "tesla_login_required");
        break;
    case FaultKind::unauthorized:
        reply = jsonError(401, "unauthorized");
        break;
    case FaultKind::billing:
        reply = jsonError(402, "billing_required");
        break;
    case FaultKind::forbidden:
        reply = jsonError(403, "missing_scopes");
        break;
    case FaultKind::noVehicle:
        reply = jsonError(409, "no_vehicle");
        break;
    case FaultKind::conflict:
        reply = jsonError(409, "busy");
        break;
    case FaultKind::partnerUnregistered:
        reply = jsonError(412, "partner_unregistered");
        break;
    case FaultKind::notFound:
        reply = jsonError(404, "not_found");
        break;
    case FaultKind::badBody:
        reply = FaultReply { 200, "{\"ok\": tru", "application/json", {} };
        break;
    case FaultKind::wrongShape:
        reply = FaultReply { 200, R"({"unexpected":[1,2,3]})", "application/json", {} };
        break;
    case FaultKind::slow:
    case FaultKind::drop:
    case FaultKind::liveRefuse:
    case FaultKind::liveDrop:
    case FaultKind::liveJunk:
    case FaultKind::revoked:
        return std::nullopt;
    }
    if (!fault.retryAfter.isEmpty())
        reply->retryAfter = fault.retryAfter;
    return reply;
}

std::optional<Fault> FaultPlan::takeWhere(const QString& path, bool (*matches)(FaultKind))
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (!matches(it->kind) || !path.startsWith(it->pathPrefix))
            continue;
        Fault taken = *it;
        if (it->remaining > 0 && --it->remaining == 0)
            m_faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

std::optional<Fault> FaultPlan::takeForRequest(const QString& path)
{
    return takeWhere(path, isHttpFault);
}

std::optional<int> FaultPlan::takeDelay(const QString& path)
{
    if (auto fault = takeWhere(path, isSlow))
        return fault->delayMs;
    return std::nullopt;
}

std::optional<Fault> FaultPlan::take(FaultKind kind)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->kind != kind)
            continue;
        Fault taken = *it;
        if (it->remaining > 0 && --it->remaining == 0)
            m_faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

bool FaultPlan::active(FaultKind kind) const
{
    for (const Fault& f : m_faults)
        if (f.kind == kind)
            return true;
    return false;
}
