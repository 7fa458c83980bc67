#pragma once

#include "Records/VehicleRead.h"
#include "Foundation/Result.h"
#include "Records/CommandRecord.h"
#include "Records/GuardianAlert.h"
#include "Records/Plan.h"
#include "Records/Snapshot.h"

#include <string_view>
#include <variant>

// One change pushed by the server's live stream. On the wire each text frame is a JSON
// object whose "type" names the case and whose payload sits under the case's own key:
//
//   "state"   -> "snapshot"  Snapshot
//   "command" -> "record"    CommandRecord
//   "alert"   -> "alert"     GuardianAlert
//   "plan"    -> "plan"      Plan
//   "vehicle" -> "read"      VehicleRead
//
// Only ever decoded, never written.
struct LiveMessage {
    enum class Kind { state, command, alert, plan, vehicle };

    // The index order is the Kind order.
    std::variant<Snapshot, CommandRecord, GuardianAlert, Plan, VehicleRead> payload;

    Kind kind() const { return static_cast<Kind>(payload.index()); }

    const Snapshot* state() const { return std::get_if<Snapshot>(&payload); }
    const CommandRecord* command() const { return std::get_if<CommandRecord>(&payload); }
    const GuardianAlert* alert() const { return std::get_if<GuardianAlert>(&payload); }
    const Plan* plan() const { return std::get_if<Plan>(&payload); }
    const VehicleRead* vehicle() const { return std::get_if<VehicleRead>(&payload); }

    // One frame's text. Fails when it is not JSON, has no string "type", names a type
    // outside the list ("unknown heartbeat"), or its payload key is missing or does not
    // decode; keys other than "type" and the payload's are ignored.
    static Result<LiveMessage> decode(std::string_view frame);
};
