#pragma once

#include "ApiReply.h"

#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"
#include "Records/Plan.h"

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
