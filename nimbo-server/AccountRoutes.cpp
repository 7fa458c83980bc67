// The API's routes: each path with the methods it takes and what answers it. A path that
// exists but does not take the method gets a 405 naming those it takes.
#include "SimulatedAccount.h"

#include "AccountSupport.h"

namespace {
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

struct SimulatedAccount::Route {
    const char* method; // nullptr: any method
    const char16_t* path; // after "/nimbo/api"
    ApiReply (*answer)(SimulatedAccount& account, const ApiRequest& request, const QStringList& parts);
};

const std::vector<SimulatedAccount::Route>& SimulatedAccount::routes()
{
    using A = SimulatedAccount&;
    using R = const ApiRequest&;
    using P = const QStringList&;
    static const std::vector<Route> table {
        { "GET", u"/state", [](A a, R, P) { return a.needsCar().value_or(ApiReply::json(a.snapshot())); } },
        { nullptr, u"/live",
            [](A, R, P) {
                return ApiReply::error(400, "websocket_required", QStringLiteral("The live stream needs a WebSocket."));
            } },
        { "POST", u"/commands", [](A a, R r, P) { return a.commands(r); } },
        { "POST", u"/commands/*/confirm", [](A a, R, P p) { return a.commandAction(p[1], p[2]); } },
        { "POST", u"/commands/*/decline", [](A a, R, P p) { return a.commandAction(p[1], p[2]); } },
        { "POST", u"/commands/*/undo", [](A a, R, P p) { return a.commandAction(p[1], p[2]); } },
        { "GET", u"/plan", [](A a, R, P) { return a.currentPlan(); } },
        { "POST", u"/plan", [](A a, R r, P) { return a.proposePlan(r); } },
        { "POST", u"/plan/*/approve", [](A a, R, P p) { return a.approvePlan(p[1]); } },
        { "GET", u"/drives", [](A a, R r, P p) { return a.history(r, p[0]); } },
        { "GET", u"/charges", [](A a, R r, P p) { return a.history(r, p[0]); } },
        { "GET", u"/unobserved", [](A a, R r, P p) { return a.history(r, p[0]); } },
        { "GET", u"/events", [](A a, R r, P p) { return a.history(r, p[0]); } },
        { "POST", u"/ask", [](A a, R r, P) { return a.ask(r); } },
        { "GET", u"/connection", [](A a, R, P) { return a.connection(); } },
        { "POST", u"/oauth/start", [](A a, R r, P) { return a.startSignIn(r); } },
        { "POST", u"/pairing", [](A a, R, P) { return a.pairing(); } },
        { "POST", u"/settings", [](A a, R r, P) { return a.setHome(r); } },
        { "POST", u"/billing", [](A a, R r, P) { return a.setBilling(r); } },
        { "POST", u"/telemetry/preflight", [](A a, R, P) { return a.preflight(); } },
        { "GET", u"/vehicles", [](A a, R, P) { return a.vehicleChoices(); } },
        { "POST", u"/vehicles/select", [](A a, R r, P) { return a.selectVehicle(r); } },
        { "GET", u"/vehicle", [](A a, R r, P) { return a.vehicle(r); } },
        { "POST", u"/wake", [](A a, R, P) { return a.wake(); } },
        { "GET", u"/vehicle/readings", [](A a, R r, P) { return a.readings(r); } },
        { "GET", u"/release-notes", [](A a, R r, P) { return a.releaseNotes(r); } },
        { "GET", u"/charging-history", [](A a, R r, P) { return a.chargingHistory(r); } },
    };
    return table;
}

ApiReply SimulatedAccount::handle(const ApiRequest& request)
{
    const QStringList parts = request.path.split(u'/', Qt::SkipEmptyParts);
    QByteArrayList allowed;
    for (const Route& route : routes()) {
        if (!fits(route.path, parts))
            continue;
        if (!route.method || request.method == QLatin1String(route.method))
            return route.answer(*this, request, parts);
        allowed << route.method;
    }
    if (!allowed.isEmpty()) {
        ApiReply reply
            = ApiReply::error(405, "method_not_allowed", QStringLiteral("%1 is not allowed here.").arg(request.method));
        reply.allow = allowed.join(", ");
        return reply;
    }
    return ApiReply::error(404, "not_found", QStringLiteral("Nothing lives at /nimbo/api%1.").arg(request.path));
}
