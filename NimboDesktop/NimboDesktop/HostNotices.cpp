/*
 * Compares the commands, alerts and connection problem with what was last seen, and raises a
 * notice where the difference is worth telling. The constructor takes the first snapshot, then the
 * change signals drive one comparison each. Answers come back through act(), which uses the notice
 * key to tell a connection fix from a command and checks the present state before it does
 * anything.
 */
#include "HostNotices.h"

#include "DesktopNotifier.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Host/Host.h"

namespace {
// Put before the record id to make the notice key, and cut off again in act(): "command:42" leads
// back to record "42".
const QString commandPrefix = QStringLiteral("command:");
const QString problemKey = QStringLiteral("problem");

// The notice of a command that reached `state`; nothing for a state that is not an outcome.
std::optional<Notice> outcome(const CommandRecord& record)
{
    const QString title = record.title();
    // The key is the same in every state of a command, so the outcome replaces the question that
    // asked for confirmation.
    Notice notice { commandPrefix + record.id, {}, {}, {}, false };
    switch (record.state) {
    case CommandState::sent:
        notice.title = title + QStringLiteral(": done");
        notice.body = QStringLiteral("The car took it.");
        break;
    case CommandState::failed:
        notice.title = title + QStringLiteral(" failed");
        notice.body = QStringLiteral("The car didn't take it. Try again in a minute.");
        notice.urgent = true;
        break;
    case CommandState::refused:
        notice.title = title + QStringLiteral(" refused");
        // A refusal without a text reads "Refused: policy".
        notice.body = QStringLiteral("Refused: ") + record.refusal.value_or(QStringLiteral("policy"));
        break;
    case CommandState::cancelled:
        notice.title = title + QStringLiteral(" cancelled");
        notice.body = QStringLiteral("It was not sent.");
        break;
    case CommandState::undone:
        notice.title = title + QStringLiteral(" undone");
        notice.body = QStringLiteral("It was not sent.");
        break;
    case CommandState::awaiting_confirm:
        notice.title = title + u'?';
        notice.body = record.reason.isEmpty() ? QStringLiteral("Nimbo waits for your confirmation.") : record.reason;
        // act() compares against these two action keys, so they must change together.
        notice.actions = { { QStringLiteral("confirm"), QStringLiteral("Confirm") },
            { QStringLiteral("decline"), QStringLiteral("Decline") } };
        break;
    // Steps on the way to an outcome make no notice, but commandsChanged() still remembers them.
    case CommandState::scheduled:
    case CommandState::sending:
        return std::nullopt;
    }
    return notice;
}
} // namespace

HostNotices::HostNotices(Host& host, DesktopNotifier& notifier, Clock now, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_notifier(notifier)
    , m_now(std::move(now))
{
    CarConnection& connection = m_host.connection();
    connect(&connection, &CarConnection::phaseChanged, this, &HostNotices::phaseChanged);
    // A failure already present counts as known, so phaseChanged() stays silent until the message
    // differs.
    if (const auto* failed = connection.phase().as<ConnectionPhase::Failed>())
        m_problem = failed->problem.message;
    if (CarStore* store = m_host.store()) {
        for (const auto& [id, record] : store->commands())
            m_states[id] = record.state;
        for (const GuardianAlert& alert : store->alerts())
            m_alerts.insert(alert.key);
        connect(store, &CarStore::commandsChanged, this, &HostNotices::commandsChanged);
        connect(store, &CarStore::alertsChanged, this, &HostNotices::alertsChanged);
    }
    connect(&m_notifier, &DesktopNotifier::actionInvoked, this, &HostNotices::act);
}

void HostNotices::commandsChanged()
{
    for (const auto& [id, record] : m_host.store()->commands()) {
        const auto seen = m_states.find(id);
        // Only a new id or a changed state gets past this. A command that goes from scheduled to
        // sending to sent passes three times but gives a single notice, at sent.
        if (seen != m_states.end() && seen->second == record.state)
            continue;
        m_states[id] = record.state;
        if (const std::optional<Notice> notice = outcome(record))
            m_notifier.notify(*notice);
    }
}

void HostNotices::alertsChanged()
{
    // Collects the current keys afresh while the test below still uses the previous set. With a
    // and b known, a pass that finds only b forgets a, so a later a is announced again.
    std::set<QString> now;
    for (const GuardianAlert& alert : m_host.store()->alerts()) {
        now.insert(alert.key);
        if (!m_alerts.contains(alert.key))
            m_notifier.notify({ QStringLiteral("alert:") + alert.key, alert.title, alert.detail, {},
                alert.urgent.value_or(false) });
    }
    // A dismissed alert that comes again is news again, as it is for the store.
    m_alerts = std::move(now);
}

void HostNotices::phaseChanged()
{
    const ConnectionPhase& phase = m_host.connection().phase();
    const auto* failed = phase.as<ConnectionPhase::Failed>();
    // Any phase other than Failed gives an empty text. Storing it on recovery lets the same
    // failure be announced again later, while a repeated Failed with an unchanged message stays
    // silent.
    const QString problem = failed ? failed->problem.message : QString();
    if (problem == m_problem)
        return;
    m_problem = problem;
    if (!failed)
        return;
    Notice notice { problemKey, QStringLiteral("Nimbo needs you"), problem, {}, true };
    // This kind of fix gets no button; the notice then carries the message alone.
    if (failed->problem.fix.kind != FixAction::Kind::allowThisMac)
        notice.actions = { { QStringLiteral("fix"), failed->problem.fix.title(m_now()) } };
    m_notifier.notify(notice);
}

void HostNotices::act(const QString& notice, const QString& action)
{
    if (notice == problemKey && action == u"fix") {
        // The fix comes from the phase at the time of the click, not from when the notice was
        // shown. After a recovery the click does nothing.
        if (const auto* failed = m_host.connection().phase().as<ConnectionPhase::Failed>())
            m_host.connection().perform(failed->problem.fix);
        return;
    }
    CarStore* store = m_host.store();
    // Alert notices end here, and so does a click on the problem notice itself, whose action is
    // not "fix".
    if (!store || !notice.startsWith(commandPrefix))
        return;
    const auto it = store->commands().find(notice.mid(commandPrefix.size()));
    // The notice can outlive the question, for instance when it was answered from the tray menu,
    // so only a command still waiting goes on.
    if (it == store->commands().end() || it->second.state != CommandState::awaiting_confirm)
        return;
    // A click on the notice itself arrives as "default" and matches neither branch: it must not
    // count as consent.
    if (action == u"confirm")
        store->confirm(it->second);
    else if (action == u"decline")
        store->decline(it->second);
}
