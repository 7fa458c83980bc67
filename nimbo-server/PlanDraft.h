#pragma once

#include "ApiReply.h"
#include "CommandBook.h"

#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"
#include "Records/Plan.h"

#include <functional>
#include <utility>
#include <vector>

// A departure plan worked out from the owner's inputs: when to charge and to what level,
// when to warm the cabin, and the commands that carry it out.
struct PlanDraft {
    DeparturePlan plan;
    std::vector<std::pair<QString, JSONTree>> steps; // command and parameters, in order
    QString reason; // the reason each step's command carries

    // A 400 answer when the inputs are out of range or it is already time to leave.
    static Result<PlanDraft, ApiReply> make(const PlanInputs& in, double nowMs, double homeRateUsd);
};

// An account's departure plans. A proposed plan's steps wait in the command book for the
// owner's confirmation; approving the plan schedules them all.
class PlanBook {
public:
    // A plan was proposed or approved: a live frame, and whatever the account keeps.
    using Changed = std::function<void(const Plan&)>;
    explicit PlanBook(Changed changed)
        : m_changed(std::move(changed))
    {
    }

    // Plans kept from before a restart, oldest first.
    void restore(std::vector<Plan> plans) { m_plans = std::move(plans); }
    // GET /plan: the newest plan, or null.
    ApiReply current() const;
    // POST /plan for the car `vin`, under the id the account chose.
    ApiReply propose(const ApiRequest& request, QString id, CommandBook& commands, const QString& vin, Date now,
        double homeRateUsd);
    // POST /plan/<id>/approve.
    ApiReply approve(const QString& id, CommandBook& commands, Date now);

private:
    Changed m_changed;
    std::vector<Plan> m_plans;
};
