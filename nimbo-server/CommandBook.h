#pragma once

#include "ApiReply.h"

#include "Foundation/Date.h"
#include "Foundation/JSONTree.h"
#include "Foundation/Result.h"
#include "Records/CommandRecord.h"
#include "Records/ServiceBodies.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

// The commands of an account, whoever carries them to the car: the policy decides, the
// book schedules each allowed command after the undo window, holds automated ones for the
// owner's confirmation, answers a retried request with the record it made, and says when a
// command is due. The account sends due commands and reports how they ended.
class CommandBook {
public:
    struct Entry {
        CommandRecord record;
        JSONTree params;
        QString vin;
        std::optional<Date> sendingSince;
    };
    struct Hooks {
        std::function<QString(const char* prefix)> newId; // "cmd" gives "cmd-7"
        std::function<void(const CommandRecord&)> changed; // a record moved on: a live frame
        std::function<void()> pendingChanged; // the snapshot's pending list changed
    };

    explicit CommandBook(Hooks hooks);

    // POST /commands for the car `vin`. `refusal`, when given, refuses an allowed command
    // for a reason of the account's (no key paired, the car takes only signed commands).
    ApiReply send(const CommandBody& body, const QString& vin, std::optional<QString> refusal, Date now);
    // POST /commands/<id>/confirm, decline or undo.
    ApiReply act(const QString& id, const QString& action, Date now);
    // A command the account proposes on its own (a plan's step, an answer's card).
    Result<CommandRecord> propose(
        const QString& command, const QString& reason, const JSONTree& params, const QString& vin, Date now);
    // Schedules a command that waits for confirmation (a plan was approved).
    void approve(const QString& id, Date now);

    // Takes back an entry kept from before a restart, as it was; no hook is called.
    void restore(Entry entry);

    // Scheduled commands whose send time has come, now marked as sending.
    std::vector<Entry*> due(Date now);
    // A command being sent ended; `detail` goes into nothing but the event the account logs.
    void finish(Entry& entry, bool sent, Date now);
    Entry* find(const QString& id);
    const std::vector<Entry>& entries() const { return m_entries; }
    std::vector<Entry>& entries() { return m_entries; }

    // Records of the car's commands not yet finished, for the snapshot.
    std::vector<CommandRecord> pending(const QString& vin) const;
    // Records of the car's commands that finished since `sinceMs`.
    std::vector<CommandRecord> finished(const QString& vin, double sinceMs) const;
    // The newest command that waits for the owner, if any.
    const CommandRecord* awaitingConfirm() const;

    // Malformed command bodies get this answer; nothing when the body is sound.
    static std::optional<ApiReply> checkBody(const CommandBody& body);

private:
    void schedule(Entry& entry, Date now);

    Hooks m_hooks;
    std::vector<Entry> m_entries;
    std::map<QString, std::size_t> m_byIdempotencyKey;
};
