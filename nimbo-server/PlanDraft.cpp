#include "PlanDraft.h"

#include "Foundation/JSONCodec.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {
QString clockText(double millis)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis), Qt::UTC).toString(QStringLiteral("HH:mm"));
}
} // namespace

Result<PlanDraft, ApiReply> PlanDraft::make(const PlanInputs& in, double nowMs, double homeRateUsd)
{
    if (in.soc < 0 || in.soc > 100 || in.packKwh <= 0 || in.packKwh > 300 || in.homeChargeKw <= 0
        || in.homeChargeKw > 50 || in.whPerMile <= 0 || in.whPerMile > 1000 || in.roundTripMiles < 0
        || in.roundTripMiles > 2000 || in.event.travelMinutes < 0 || in.event.travelMinutes > 1440)
        return Unexpected { ApiReply::error(400, "bad_request", QStringLiteral("The plan inputs are out of range.")) };
    PlanDraft draft;
    DeparturePlan& p = draft.plan;
    p.leaveAt = in.event.startsAt - in.event.travelMinutes * 60000;
    if (p.leaveAt <= nowMs)
        return Unexpected { ApiReply::error(
            400, "event_in_past", QStringLiteral("It is already time to leave for this event.")) };
    p.preconditionAt = p.leaveAt - 15 * 60000;
    const double neededKwh = in.roundTripMiles * in.whPerMile / 1000;
    p.targetSoc = std::clamp(std::ceil(neededKwh / in.packKwh * 100 + 20), 50.0, 100.0);
    p.needsCharge = in.soc < p.targetSoc;
    if (p.needsCharge) {
        const double hours = (p.targetSoc - in.soc) / 100 * in.packKwh / in.homeChargeKw;
        p.chargeEndAt = p.leaveAt - 30 * 60000;
        p.chargeStartAt = std::round(*p.chargeEndAt - hours * 3600000);
        p.usdPerKwh = homeRateUsd;
        p.summary = QStringLiteral("Charge to %1% by %2 UTC and warm the cabin from %3 UTC for %4.")
                        .arg(p.targetSoc)
                        .arg(clockText(*p.chargeEndAt), clockText(p.preconditionAt), in.event.title);
        draft.steps.push_back({ QStringLiteral("set_charge_limit"), JSONTree::object({ { "percent", p.targetSoc } }) });
        draft.steps.push_back({ QStringLiteral("add_charge_schedule"),
            JSONTree::object({ { "start_time", *p.chargeStartAt }, { "end_time", *p.chargeEndAt } }) });
    } else {
        p.summary = QStringLiteral("No charging needed; the cabin warms from %1 UTC for %2.")
                        .arg(clockText(p.preconditionAt), in.event.title);
    }
    draft.steps.push_back({ QStringLiteral("add_precondition_schedule"),
        JSONTree::object({ { "precondition_time", p.preconditionAt } }) });
    draft.reason = QStringLiteral("Plan for ") + in.event.title;
    return draft;
}

ApiReply PlanBook::current() const
{
    return m_plans.empty() ? ApiReply::json(JSONTree()) : ApiReply::json(m_plans.back());
}

ApiReply PlanBook::propose(
    const ApiRequest& request, QString id, CommandBook& commands, const QString& vin, Date now, double homeRateUsd)
{
    auto in = Json::decode<PlanInputs>(request.body);
    if (!in)
        return ApiReply::error(400, "bad_request", in.error().message);
    const double nowMs = std::round(now.unixMillis());
    auto draft = PlanDraft::make(*in, nowMs, homeRateUsd);
    if (!draft)
        return draft.error();
    Plan plan { std::move(id), nowMs, draft->plan, {}, QStringLiteral("proposed") };
    for (const auto& [command, params] : draft->steps)
        if (auto proposed = commands.propose(command, draft->reason, params, vin, now))
            plan.commandIds.push_back(proposed->id);
    m_plans.push_back(plan);
    m_changed(plan);
    return ApiReply::json(plan);
}

ApiReply PlanBook::approve(const QString& id, CommandBook& commands, Date now)
{
    auto plan = std::find_if(m_plans.begin(), m_plans.end(), [&](const Plan& p) { return p.id == id; });
    if (plan == m_plans.end())
        return ApiReply::error(404, "unknown_plan", QStringLiteral("No plan has the id \"%1\".").arg(id));
    if (plan->state == u"proposed") {
        plan->state = QStringLiteral("approved");
        for (const QString& commandId : plan->commandIds)
            commands.approve(commandId, now);
        m_changed(*plan);
    }
    return ApiReply::json(*plan);
}
