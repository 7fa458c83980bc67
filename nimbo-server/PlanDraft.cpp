#include "PlanDraft.h"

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
