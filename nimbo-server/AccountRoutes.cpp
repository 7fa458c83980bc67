// The simulated account's answer to each endpoint of the API, and what it shows the
// owner's browser.
#include "SimulatedAccount.h"

#include "AccountSupport.h"
#include "Bearer.h"

std::optional<QString> SimulatedAccount::deviceFor(QByteArrayView token)
{
    if (m_token.isEmpty() || !Bearer::same(token, m_token))
        return std::nullopt;
    return QStringLiteral("owner");
}

QCoro::Task<ApiReply> SimulatedAccount::answer(Endpoint endpoint, ApiRequest request, QStringList segments, QString)
{
    co_return handle(endpoint, request, segments);
}

ApiReply SimulatedAccount::handle(Endpoint endpoint, const ApiRequest& r, const QStringList& p)
{
    switch (endpoint) {
    case Endpoint::state:
        return needsCar().value_or(ApiReply::json(snapshot()));
    case Endpoint::live:
        return ApiReply::error(400, "websocket_required", QStringLiteral("The live stream needs a WebSocket."));
    case Endpoint::send:
        return commands(r);
    case Endpoint::confirm:
    case Endpoint::decline:
    case Endpoint::undo:
        return commandAction(p[1], p[2]);
    case Endpoint::currentPlan:
        return m_plans.current();
    case Endpoint::proposePlan:
        if (auto refused = needsCar())
            return *refused;
        return m_plans.propose(
            r, QStringLiteral("plan-%1").arg(m_nextId++), m_book, m_cars[*m_selected].vin(), m_now, homeRateUsd);
    case Endpoint::approvePlan:
        return m_plans.approve(p[1], m_book, m_now);
    case Endpoint::drives:
    case Endpoint::charges:
    case Endpoint::unobserved:
    case Endpoint::events:
        return history(r, p[0]);
    case Endpoint::ask:
        return ask(r);
    case Endpoint::connection:
        return connection();
    case Endpoint::oauthStart:
        return startSignIn(r);
    case Endpoint::pairing:
        return pairing();
    case Endpoint::setHome:
        return setHome(r);
    case Endpoint::setBilling:
        return setBilling(r);
    case Endpoint::preflight:
        return preflight();
    case Endpoint::vehicles:
        return vehicleChoices();
    case Endpoint::select:
        return selectVehicle(r);
    case Endpoint::vehicle:
        return vehicle(r);
    case Endpoint::wake:
        return wake();
    case Endpoint::readings:
        return readings(r);
    case Endpoint::releaseNotes:
        return releaseNotes(r);
    case Endpoint::chargingHistory:
        return chargingHistory(r);
    }
    return ApiReply::error(404, "not_found");
}

QCoro::Task<std::optional<ApiReply>> SimulatedAccount::page(ApiRequest request)
{
    if (request.path == u"/oauth/page")
        co_return completeSignIn(request.query.queryItemValue(QStringLiteral("state")))
            ? ApiReply::page(200, QStringLiteral("Signed in"),
                QStringLiteral("Nimbo can now reach your car. You can close this window."))
            : ApiReply::page(400, QStringLiteral("Sign-in link expired"),
                QStringLiteral(
                    "This sign-in link was already used or never issued. Start signing in again from Nimbo."));
    if (request.path == u"/pair")
        co_return ApiReply::page(200, QStringLiteral("Approve Nimbo's key"),
            QStringLiteral("Approve the key on your car's touchscreen; Nimbo notices within a few seconds."));
    co_return std::nullopt;
}

std::vector<QByteArray> SimulatedAccount::openingFrames()
{
    std::vector<QByteArray> frames { stateFrame() };
    for (QByteArray& frame : finishedCommandFrames())
        frames.push_back(std::move(frame));
    return frames;
}
