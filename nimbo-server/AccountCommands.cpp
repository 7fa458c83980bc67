// Commands, departure plans and questions: the policy decides, the account schedules,
// sends and reports each command as live frames.
#include "SimulatedAccount.h"

#include "AccountSupport.h"
#include "Records/Policy.h"
#include "Records/AskResult.h"
#include "Records/ServiceBodies.h"

#include <QUuid>

#include <algorithm>

using namespace Account;

namespace {
QString refusalText(const QString& reason)
{
    if (reason == u"blocked")
        return QStringLiteral("Nimbo never sends this command.");
    if (reason == u"manual_only")
        return QStringLiteral("Only the owner can ask for this command.");
    return QStringLiteral("Nimbo doesn't know this command.");
}
} // namespace

SimulatedAccount::StoredCommand* SimulatedAccount::findCommand(const QString& id)
{
    for (StoredCommand& c : m_commands)
        if (c.record.id == id)
            return &c;
    return nullptr;
}

void SimulatedAccount::schedule(StoredCommand& command)
{
    command.record.state = CommandState::scheduled;
    command.record.sendAt = ms(m_now + Policy::undoWindow());
    command.record.undoUntil = command.record.sendAt;
}

void SimulatedAccount::runCommands(Date t)
{
    for (StoredCommand& c : m_commands) {
        CommandRecord& r = c.record;
        if (r.state != CommandState::scheduled && r.state != CommandState::sending)
            continue;
        auto car = std::find_if(m_cars.begin(), m_cars.end(), [&](const SimulatedCar& x) { return x.vin() == c.vin; });
        if (car == m_cars.end())
            continue;
        const auto index = static_cast<std::size_t>(car - m_cars.begin());
        if (r.state == CommandState::scheduled && r.sendAt && ms(t) >= *r.sendAt) {
            r.state = CommandState::sending;
            c.sendingSince = t;
            car->wake();
            pushCommand(r);
            continue;
        }
        if (r.state != CommandState::sending || !c.sendingSince)
            continue;
        const double waited = t - *c.sendingSince;
        if (car->reach() == CarState::online && waited >= sendingSeconds) {
            auto applied = car->apply(r.command, c.params);
            m_sentCommands += 1;
            if (applied) {
                r.state = CommandState::sent;
                r.sentAt = ms(t);
                addEvent(m_records[index], t, QStringLiteral("command"), QStringLiteral("Sent: %1").arg(r.title()),
                    r.reason);
            } else {
                r.state = CommandState::failed;
                addEvent(m_records[index], t, QStringLiteral("command"), QStringLiteral("Failed: %1").arg(r.title()),
                    applied.error().message);
            }
            pushCommand(r);
            poll(index, t);
        } else if (waited >= giveUpSeconds) {
            r.state = CommandState::failed;
            addEvent(m_records[index], t, QStringLiteral("command"), QStringLiteral("Failed: %1").arg(r.title()),
                QStringLiteral("%1 did not answer.").arg(car->name()));
            pushCommand(r);
            pushState();
        }
    }
}

Result<CommandRecord> SimulatedAccount::propose(const QString& command, const QString& reason, const JSONTree& params)
{
    const PolicyDecision decision = Policy::evaluate(command, Origin::automated);
    if (!decision.allowed())
        return fail(
            QStringLiteral("Nimbo cannot propose %1: %2").arg(command, refusalText(decision.refusal()->reason)));
    if (!m_selected)
        return fail(QStringLiteral("No car is selected."));
    StoredCommand c;
    c.record.id = QStringLiteral("cmd-%1").arg(m_nextId++);
    c.record.idempotencyKey = QStringLiteral("server:") + c.record.id;
    c.record.command = command;
    c.record.origin = Origin::automated;
    c.record.reason = reason;
    c.record.state = decision.allowance()->needsConfirm ? CommandState::awaiting_confirm : CommandState::scheduled;
    c.record.createdAt = ms(m_now);
    if (c.record.state == CommandState::scheduled)
        schedule(c);
    c.params = params.object() ? params : JSONTree(JSONTree::Object {});
    c.vin = m_cars[*m_selected].vin();
    m_commands.push_back(c);
    pushCommand(c.record);
    pushState();
    return c.record;
}

ApiReply SimulatedAccount::commands(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    auto sent = body<CommandBody>(request);
    if (!sent)
        return badRequest(sent.error().message);
    if (!sent->params.object())
        return badRequest(QStringLiteral("key \"params\": expected an object"));
    for (const auto& [name, value] : *sent->params.object())
        if (value.object() || value.array())
            return badRequest(QStringLiteral("key \"params.%1\": expected a string, number, boolean or null")
                                  .arg(QString::fromStdString(name)));
    if (sent->idempotencyKey.isEmpty())
        return badRequest(QStringLiteral("key \"idempotencyKey\": must not be empty"));
    // A retried request gets the record the first one made.
    if (auto known = m_byIdempotencyKey.find(sent->idempotencyKey); known != m_byIdempotencyKey.end()) {
        const CommandRecord& r = m_commands[known->second].record;
        return ApiReply::json(r, r.state == CommandState::refused ? 403 : 200);
    }
    StoredCommand c;
    CommandRecord& r = c.record;
    r.id = QStringLiteral("cmd-%1").arg(m_nextId++);
    r.idempotencyKey = sent->idempotencyKey;
    r.command = sent->command;
    r.origin = Origin::manual;
    r.reason = sent->reason;
    r.createdAt = ms(m_now);
    const PolicyDecision decision = Policy::evaluate(sent->command, Origin::manual);
    if (!decision.allowed()) {
        r.state = CommandState::refused;
        r.refusal = refusalText(decision.refusal()->reason);
    } else if (!m_paired) {
        r.state = CommandState::refused;
        r.refusal = QStringLiteral("The car hasn't approved Nimbo's key yet.");
    } else {
        schedule(c);
    }
    c.params = sent->params;
    c.vin = m_cars[*m_selected].vin();
    m_byIdempotencyKey[r.idempotencyKey] = m_commands.size();
    m_commands.push_back(c);
    pushCommand(r);
    if (r.state != CommandState::refused)
        pushState();
    return ApiReply::json(r, r.state == CommandState::refused ? 403 : 200);
}

ApiReply SimulatedAccount::commandAction(const QString& id, const QString& action)
{
    StoredCommand* c = findCommand(id);
    if (!c)
        return ApiReply::error(404, "unknown_command", QStringLiteral("No command has the id \"%1\".").arg(id));
    CommandRecord& r = c->record;
    if (action == u"undo") {
        if (r.state != CommandState::scheduled || !r.undoUntil || ms(m_now) >= *r.undoUntil)
            return ApiReply::error(409, "undo_window_closed", QStringLiteral("This command can no longer be undone."));
        r.state = CommandState::undone;
        pushCommand(r);
        pushState();
        return ApiReply::json(UndoResult { r });
    }
    if (r.state != CommandState::awaiting_confirm)
        return ApiReply::error(
            409, "not_awaiting_confirm", QStringLiteral("This command is not waiting for confirmation."));
    if (action == u"confirm")
        schedule(*c);
    else
        r.state = CommandState::cancelled;
    pushCommand(r);
    pushState();
    return ApiReply::json(r);
}

ApiReply SimulatedAccount::currentPlan() const
{
    if (m_plans.empty())
        return ApiReply::json(JSONTree());
    return ApiReply::json(m_plans.back());
}

ApiReply SimulatedAccount::proposePlan(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    auto in = body<PlanInputs>(request);
    if (!in)
        return badRequest(in.error().message);
    if (in->soc < 0 || in->soc > 100 || in->packKwh <= 0 || in->packKwh > 300 || in->homeChargeKw <= 0
        || in->homeChargeKw > 50 || in->whPerMile <= 0 || in->whPerMile > 1000 || in->roundTripMiles < 0
        || in->roundTripMiles > 2000 || in->event.travelMinutes < 0 || in->event.travelMinutes > 1440)
        return badRequest(QStringLiteral("The plan inputs are out of range."));
    DeparturePlan p;
    p.leaveAt = in->event.startsAt - in->event.travelMinutes * 60000;
    if (p.leaveAt <= ms(m_now))
        return ApiReply::error(400, "event_in_past", QStringLiteral("It is already time to leave for this event."));
    p.preconditionAt = p.leaveAt - 15 * 60000;
    const double neededKwh = in->roundTripMiles * in->whPerMile / 1000;
    p.targetSoc = std::clamp(std::ceil(neededKwh / in->packKwh * 100 + 20), 50.0, 100.0);
    p.needsCharge = in->soc < p.targetSoc;
    if (p.needsCharge) {
        const double hours = (p.targetSoc - in->soc) / 100 * in->packKwh / in->homeChargeKw;
        p.chargeEndAt = p.leaveAt - 30 * 60000;
        p.chargeStartAt = std::round(*p.chargeEndAt - hours * 3600000);
        p.usdPerKwh = homeRateUsd;
        p.summary = QStringLiteral("Charge to %1% by %2 UTC and warm the cabin from %3 UTC for %4.")
                        .arg(p.targetSoc)
                        .arg(clockText(*p.chargeEndAt), clockText(p.preconditionAt), in->event.title);
    } else {
        p.summary = QStringLiteral("No charging needed; the cabin warms from %1 UTC for %2.")
                        .arg(clockText(p.preconditionAt), in->event.title);
    }
    Plan plan { QStringLiteral("plan-%1").arg(m_nextId++), ms(m_now), p, {}, QStringLiteral("proposed") };
    const QString reason = QStringLiteral("Plan for ") + in->event.title;
    std::vector<std::pair<QString, JSONTree>> steps;
    if (p.needsCharge) {
        steps.push_back({ QStringLiteral("set_charge_limit"), JSONTree::object({ { "percent", p.targetSoc } }) });
        steps.push_back({ QStringLiteral("add_charge_schedule"),
            JSONTree::object({ { "start_time", *p.chargeStartAt }, { "end_time", *p.chargeEndAt } }) });
    }
    steps.push_back({ QStringLiteral("add_precondition_schedule"),
        JSONTree::object({ { "precondition_time", p.preconditionAt } }) });
    for (const auto& [command, params] : steps)
        if (auto proposed = propose(command, reason, params))
            plan.commandIds.push_back(proposed->id);
    m_plans.push_back(plan);
    push("plan", "plan", Json::encodeValue(plan));
    return ApiReply::json(plan);
}

ApiReply SimulatedAccount::approvePlan(const QString& id)
{
    auto plan = std::find_if(m_plans.begin(), m_plans.end(), [&](const Plan& p) { return p.id == id; });
    if (plan == m_plans.end())
        return ApiReply::error(404, "unknown_plan", QStringLiteral("No plan has the id \"%1\".").arg(id));
    if (plan->state == u"proposed") {
        plan->state = QStringLiteral("approved");
        for (const QString& commandId : plan->commandIds) {
            StoredCommand* c = findCommand(commandId);
            if (c && c->record.state == CommandState::awaiting_confirm) {
                schedule(*c);
                pushCommand(c->record);
            }
        }
        push("plan", "plan", Json::encodeValue(*plan));
        pushState();
    }
    return ApiReply::json(*plan);
}

ApiReply SimulatedAccount::ask(const ApiRequest& request)
{
    auto q = body<QuestionBody>(request);
    if (!q)
        return badRequest(q.error().message);
    const QString question = q->question.trimmed().toLower();
    if (question.isEmpty())
        return badRequest(QStringLiteral("Ask a question."));
    AskResult result;
    const SimulatedCar* car = m_selected ? &m_cars[*m_selected] : nullptr;
    if (car && (question.contains(u"charge") || question.contains(u"battery") || question.contains(u"range"))) {
        result.answer = QStringLiteral("%1 is at %2% with about %3 mi of range.")
                            .arg(car->name())
                            .arg(std::round(car->soc()))
                            .arg(std::round(car->rangeMi()));
        result.citations = { QStringLiteral("vehicle_data") };
    } else if (car && question.contains(u"lock")) {
        if (car->locked()) {
            result.answer = QStringLiteral("%1 is locked.").arg(car->name());
        } else {
            result.answer = QStringLiteral("%1 is unlocked. Confirm below to lock it.").arg(car->name());
            if (auto card = propose(
                    QStringLiteral("door_lock"), QStringLiteral("You asked whether the car is locked."), JSONTree()))
                result.cards.push_back(*card);
        }
        result.citations = { QStringLiteral("vehicle_data") };
    } else if (question.contains(u"spend") || question.contains(u"cost")) {
        const SpendView s = spend();
        result.answer = QStringLiteral("Nimbo has spent $%1 on the car's API this month, about $%2 by the month's end.")
                            .arg(s.usd, 0, 'f', 2)
                            .arg(s.projectedUsd, 0, 'f', 2);
        result.citations = { QStringLiteral("billing") };
    } else {
        result.answer = QStringLiteral("I can answer questions about the car's charge, range, locks and API spend.");
        result.refused = true;
    }
    return ApiReply::json(result);
}
