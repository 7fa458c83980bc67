#include "CommandBook.h"

#include "Records/Policy.h"

#include <cmath>

namespace {
double millis(Date d)
{
    return std::round(d.unixMillis());
}

QString refusalText(const QString& reason)
{
    if (reason == u"blocked")
        return QStringLiteral("Nimbo never sends this command.");
    if (reason == u"manual_only")
        return QStringLiteral("Only the owner can ask for this command.");
    return QStringLiteral("Nimbo doesn't know this command.");
}

bool isPending(CommandState state)
{
    return state == CommandState::awaiting_confirm || state == CommandState::scheduled
        || state == CommandState::sending;
}
} // namespace

CommandBook::CommandBook(Hooks hooks)
    : m_hooks(std::move(hooks))
{
}

CommandBook::Entry* CommandBook::find(const QString& id)
{
    for (Entry& e : m_entries)
        if (e.record.id == id)
            return &e;
    return nullptr;
}

void CommandBook::schedule(Entry& entry, Date now)
{
    entry.record.state = CommandState::scheduled;
    entry.record.sendAt = millis(now + Policy::undoWindow());
    entry.record.undoUntil = entry.record.sendAt;
}

std::optional<ApiReply> CommandBook::checkBody(const CommandBody& body)
{
    if (!body.params.object())
        return ApiReply::error(400, "bad_request", QStringLiteral("key \"params\": expected an object"));
    for (const auto& [name, value] : *body.params.object())
        if (value.object() || value.array())
            return ApiReply::error(400, "bad_request",
                QStringLiteral("key \"params.%1\": expected a string, number, boolean or null")
                    .arg(QString::fromStdString(name)));
    if (body.idempotencyKey.isEmpty())
        return ApiReply::error(400, "bad_request", QStringLiteral("key \"idempotencyKey\": must not be empty"));
    return std::nullopt;
}

ApiReply CommandBook::send(const CommandBody& body, const QString& vin, std::optional<QString> refusal, Date now)
{
    if (auto bad = checkBody(body))
        return *bad;
    // A retried request gets the record the first one made.
    if (auto known = m_byIdempotencyKey.find(body.idempotencyKey); known != m_byIdempotencyKey.end()) {
        const CommandRecord& r = m_entries[known->second].record;
        return ApiReply::json(r, r.state == CommandState::refused ? 403 : 200);
    }
    Entry e;
    CommandRecord& r = e.record;
    r.id = m_hooks.newId("cmd");
    r.idempotencyKey = body.idempotencyKey;
    r.command = body.command;
    r.origin = Origin::manual;
    r.reason = body.reason;
    r.createdAt = millis(now);
    const PolicyDecision decision = Policy::evaluate(body.command, Origin::manual);
    if (!decision.allowed()) {
        r.state = CommandState::refused;
        r.refusal = refusalText(decision.refusal()->reason);
    } else if (refusal) {
        r.state = CommandState::refused;
        r.refusal = *refusal;
    } else {
        schedule(e, now);
    }
    e.params = body.params;
    e.vin = vin;
    m_byIdempotencyKey[r.idempotencyKey] = m_entries.size();
    m_entries.push_back(e);
    m_hooks.changed(r);
    if (r.state != CommandState::refused)
        m_hooks.pendingChanged();
    return ApiReply::json(r, r.state == CommandState::refused ? 403 : 200);
}

ApiReply CommandBook::act(const QString& id, const QString& action, Date now)
{
    Entry* e = find(id);
    if (!e)
        return ApiReply::error(404, "unknown_command", QStringLiteral("No command has the id \"%1\".").arg(id));
    CommandRecord& r = e->record;
    if (action == u"undo") {
        if (r.state != CommandState::scheduled || !r.undoUntil || millis(now) >= *r.undoUntil)
            return ApiReply::error(409, "undo_window_closed", QStringLiteral("This command can no longer be undone."));
        r.state = CommandState::undone;
        m_hooks.changed(r);
        m_hooks.pendingChanged();
        return ApiReply::json(UndoResult { r });
    }
    if (r.state != CommandState::awaiting_confirm)
        return ApiReply::error(
            409, "not_awaiting_confirm", QStringLiteral("This command is not waiting for confirmation."));
    if (action == u"confirm")
        schedule(*e, now);
    else
        r.state = CommandState::cancelled;
    m_hooks.changed(r);
    m_hooks.pendingChanged();
    return ApiReply::json(r);
}

Result<CommandRecord> CommandBook::propose(
    const QString& command, const QString& reason, const JSONTree& params, const QString& vin, Date now)
{
    const PolicyDecision decision = Policy::evaluate(command, Origin::automated);
    if (!decision.allowed())
        return fail(
            QStringLiteral("Nimbo cannot propose %1: %2").arg(command, refusalText(decision.refusal()->reason)));
    Entry e;
    e.record.id = m_hooks.newId("cmd");
    e.record.idempotencyKey = QStringLiteral("server:") + e.record.id;
    e.record.command = command;
    e.record.origin = Origin::automated;
    e.record.reason = reason;
    e.record.state = decision.allowance()->needsConfirm ? CommandState::awaiting_confirm : CommandState::scheduled;
    e.record.createdAt = millis(now);
    if (e.record.state == CommandState::scheduled)
        schedule(e, now);
    e.params = params.object() ? params : JSONTree(JSONTree::Object {});
    e.vin = vin;
    m_entries.push_back(e);
    m_hooks.changed(e.record);
    m_hooks.pendingChanged();
    return e.record;
}

void CommandBook::approve(const QString& id, Date now)
{
    Entry* e = find(id);
    if (e && e->record.state == CommandState::awaiting_confirm) {
        schedule(*e, now);
        m_hooks.changed(e->record);
    }
}

void CommandBook::restore(Entry entry)
{
    if (find(entry.record.id))
        return;
    if (!entry.record.idempotencyKey.isEmpty())
        m_byIdempotencyKey[entry.record.idempotencyKey] = m_entries.size();
    m_entries.push_back(std::move(entry));
}

std::vector<CommandBook::Entry*> CommandBook::due(Date now)
{
    std::vector<Entry*> out;
    for (Entry& e : m_entries) {
        CommandRecord& r = e.record;
        if (r.state == CommandState::scheduled && r.sendAt && millis(now) >= *r.sendAt) {
            r.state = CommandState::sending;
            e.sendingSince = now;
            m_hooks.changed(r);
            out.push_back(&e);
        }
    }
    return out;
}

void CommandBook::finish(Entry& entry, bool sent, Date now)
{
    entry.record.state = sent ? CommandState::sent : CommandState::failed;
    if (sent)
        entry.record.sentAt = millis(now);
    m_hooks.changed(entry.record);
    m_hooks.pendingChanged();
}

std::vector<CommandRecord> CommandBook::pending(const QString& vin) const
{
    std::vector<CommandRecord> out;
    for (const Entry& e : m_entries)
        if (e.vin == vin && isPending(e.record.state))
            out.push_back(e.record);
    return out;
}

std::vector<CommandRecord> CommandBook::finished(const QString& vin, double sinceMs) const
{
    std::vector<CommandRecord> out;
    for (const Entry& e : m_entries)
        if (e.vin == vin && !isPending(e.record.state) && e.record.createdAt >= sinceMs)
            out.push_back(e.record);
    return out;
}

const CommandRecord* CommandBook::awaitingConfirm() const
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->record.state == CommandState::awaiting_confirm)
            return &it->record;
    return nullptr;
}
