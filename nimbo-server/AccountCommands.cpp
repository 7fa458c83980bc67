// Commands, departure plans and questions: the policy decides, the account schedules,
// sends and reports each command as live frames.
#include "SimulatedAccount.h"

#include "AccountSupport.h"
#include "PlanDraft.h"
#include "Records/AskResult.h"
#include "Records/Policy.h"
#include "Records/ServiceBodies.h"

#include <QUuid>

#include <algorithm>

using namespace SimAccount;

Result<CommandRecord> SimulatedAccount::propose(const QString& command, const QString& reason, const JSONTree& params)
{
    if (!m_selected)
        return fail(QStringLiteral("No car is selected."));
    return m_book.propose(command, reason, params, m_cars[*m_selected].vin(), m_now);
}

void SimulatedAccount::runCommands(Date t)
{
    for (CommandBook::Entry* c : m_book.due(t)) {
        auto car = std::find_if(m_cars.begin(), m_cars.end(), [&](const SimulatedCar& x) { return x.vin() == c->vin; });
        if (car != m_cars.end())
            car->wake();
    }
    for (CommandBook::Entry& c : m_book.entries()) {
        CommandRecord& r = c.record;
        if (r.state != CommandState::sending || !c.sendingSince)
            continue;
        auto car = std::find_if(m_cars.begin(), m_cars.end(), [&](const SimulatedCar& x) { return x.vin() == c.vin; });
        if (car == m_cars.end())
            continue;
        const auto index = static_cast<std::size_t>(car - m_cars.begin());
        const double waited = t - *c.sendingSince;
        if (car->reach() == CarState::online && waited >= sendingSeconds) {
            auto applied = car->apply(r.command, c.params);
            m_sentCommands += 1;
            const bool sent = static_cast<bool>(applied);
            addEvent(m_records[index], t, QStringLiteral("command"),
                (sent ? QStringLiteral("Sent: %1") : QStringLiteral("Failed: %1")).arg(r.title()),
                sent ? r.reason : applied.error().message);
            m_book.finish(c, sent, t);
            poll(index, t);
        } else if (waited >= giveUpSeconds) {
            addEvent(m_records[index], t, QStringLiteral("command"), QStringLiteral("Failed: %1").arg(r.title()),
                QStringLiteral("%1 did not answer.").arg(car->name()));
            m_book.finish(c, false, t);
        }
    }
}

ApiReply SimulatedAccount::commands(const ApiRequest& request)
{
    if (auto refused = needsCar())
        return *refused;
    auto sent = body<CommandBody>(request);
    if (!sent)
        return badRequest(sent.error().message);
    std::optional<QString> refusal;
    if (!m_paired)
        refusal = QStringLiteral("The car hasn't approved Nimbo's key yet.");
    return m_book.send(*sent, m_cars[*m_selected].vin(), refusal, m_now);
}

ApiReply SimulatedAccount::commandAction(const QString& id, const QString& action)
{
    return m_book.act(id, action, m_now);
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
