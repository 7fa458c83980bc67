#include "Endpoints.h"

#include <QUrl>

namespace {
constexpr EndpointRow rows[] = {
    { Endpoint::state, "GET", u"/state" },
    { Endpoint::live, nullptr, u"/live" },
    { Endpoint::send, "POST", u"/commands" },
    { Endpoint::confirm, "POST", u"/commands/*/confirm" },
    { Endpoint::decline, "POST", u"/commands/*/decline" },
    { Endpoint::undo, "POST", u"/commands/*/undo" },
    { Endpoint::currentPlan, "GET", u"/plan" },
    { Endpoint::proposePlan, "POST", u"/plan" },
    { Endpoint::approvePlan, "POST", u"/plan/*/approve" },
    { Endpoint::drives, "GET", u"/drives" },
    { Endpoint::charges, "GET", u"/charges" },
    { Endpoint::unobserved, "GET", u"/unobserved" },
    { Endpoint::events, "GET", u"/events" },
    { Endpoint::ask, "POST", u"/ask" },
    { Endpoint::connection, "GET", u"/connection" },
    { Endpoint::oauthStart, "POST", u"/oauth/start" },
    { Endpoint::pairing, "POST", u"/pairing" },
    { Endpoint::setHome, "POST", u"/settings" },
    { Endpoint::setBilling, "POST", u"/billing" },
    { Endpoint::preflight, "POST", u"/telemetry/preflight" },
    { Endpoint::vehicles, "GET", u"/vehicles" },
    { Endpoint::select, "POST", u"/vehicles/select" },
    { Endpoint::vehicle, "GET", u"/vehicle" },
    { Endpoint::wake, "POST", u"/wake" },
    { Endpoint::readings, "GET", u"/vehicle/readings" },
    { Endpoint::releaseNotes, "GET", u"/release-notes" },
    { Endpoint::chargingHistory, "GET", u"/charging-history" },
};

// An endpoint's row is found by its value.
constexpr bool inOrder()
{
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (std::size_t(rows[i].endpoint) != i)
            return false;
    return std::size(rows) == std::size_t(Endpoint::chargingHistory) + 1;
}
static_assert(inOrder(), "one row per endpoint, in the order of the enum");

// Whether the path's segments fit the pattern's ("*" fits any one segment).
bool fits(QStringView pattern, const QStringList& parts)
{
    const auto segments = pattern.split(u'/', Qt::SkipEmptyParts);
    if (segments.size() != parts.size())
        return false;
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (segments[i] != u"*" && segments[i] != parts[i])
            return false;
    return true;
}
} // namespace

std::span<const EndpointRow> Endpoints::all()
{
    return rows;
}

const EndpointRow& Endpoints::row(Endpoint endpoint)
{
    return rows[std::size_t(endpoint)];
}

QString Endpoints::path(Endpoint endpoint, const QStringList& ids)
{
    QString out;
    qsizetype next = 0;
    for (QStringView segment : QStringView(row(endpoint).path).split(u'/', Qt::SkipEmptyParts)) {
        out += u'/';
        if (segment == u"*")
            out += next < ids.size() ? QString::fromLatin1(QUrl::toPercentEncoding(ids[next++])) : QString();
        else
            out += segment;
    }
    return out;
}

Endpoints::Route Endpoints::route(QStringView method, QStringView path)
{
    Route route;
    route.segments = path.toString().split(u'/', Qt::SkipEmptyParts);
    for (const EndpointRow& row : rows) {
        if (!fits(row.path, route.segments))
            continue;
        if (!row.method || method == QLatin1String(row.method)) {
            route.endpoint = row.endpoint;
            route.allowed.clear();
            return route;
        }
        route.allowed << row.method;
    }
    return route;
}
