/*
 * Plays the car service for tests without modelling a car. A call is logged and paired at once
 * with the next answer of its own script, which answerLater then delivers, held or delayed as the
 * script says. Commands also leave their full arguments in `sent`, and live() bypasses the scripts
 * by handing the test the producer end of a stream. Nothing links the operations: a confirmed
 * command does not change what snapshot() answers unless the test scripts it.
 */
#include "FakeCarService.h"

namespace TestSupport {

FakeCarService::FakeCarService(VirtualTime* time)
    : m_time(time)
{
}

FakeCarService::~FakeCarService() = default;

// Also the fallback of snapshotScript. The values are fixed, so repeated calls give equal
// snapshots, and fields not set here keep the defaults of Snapshot.
Snapshot FakeCarService::parkedSnapshot()
{
    Snapshot snapshot;
    snapshot.state.vin = QStringLiteral("5YJ3E1EA0KF000001");
    snapshot.state.online = true;
    snapshot.state.updatedAt = 1.7e12;
    snapshot.mood = Mood::parked;
    snapshot.action = PrimaryAction::none();
    return snapshot;
}

CommandRecord FakeCarService::record(QString id, CommandState state, double createdAt)
{
    CommandRecord r;
    r.id = std::move(id);
    // Built from r.id because `id` has already been moved from. An id of "c1" gives the key
    // "mac:c1".
    r.idempotencyKey = QStringLiteral("mac:") + r.id;
    r.command = QStringLiteral("charge_start");
    r.origin = Origin::manual;
    r.reason = QStringLiteral("test");
    r.state = state;
    r.createdAt = createdAt;
    return r;
}

bool FakeCarService::isDemo() const
{
    return demo;
}

QCoro::Task<LinkResult<Snapshot>> FakeCarService::snapshot(CancellationToken cancel)
{
    calls << QStringLiteral("snapshot");
    return answer(snapshotScript.next(), std::move(cancel));
}

LiveStream FakeCarService::live()
{
    calls << QStringLiteral("live");
    auto [stream, feed] = LiveStream::make();
    // The first call of live() fills feeds[0], the second feeds[1], so a test that reconnects must
    // push into the newest feed to reach the newest stream.
    feeds.push_back(feed);
    // A structured binding is not moved implicitly on return, so the move has to be spelled out.
    return std::move(stream);
}

QCoro::Task<LinkResult<CommandRecord>> FakeCarService::send(QString command, std::map<QString, JSONValue> params,
                                                            QString reason, QString idempotencyKey,
                                                            CancellationToken cancel)
{
    calls << QStringLiteral("send(%1)").arg(command);
    // Recorded before the answer is taken, so a send that is scripted to fail still appears here.
    // The nth entry belongs to the nth send.
    sent.push_back(Sent { command, std::move(params), std::move(reason), std::move(idempotencyKey) });
    return answer(sendScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<CommandRecord>> FakeCarService::confirm(QString id, CancellationToken cancel)
{
    // The id goes only into the log. It is not looked up in `sent`, so a test can confirm a
    // command that was never sent; decline and undo work the same way.
    calls << QStringLiteral("confirm(%1)").arg(id);
    return answer(confirmScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<CommandRecord>> FakeCarService::decline(QString id, CancellationToken cancel)
{
    calls << QStringLiteral("decline(%1)").arg(id);
    return answer(declineScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<CommandRecord>> FakeCarService::undo(QString id, CancellationToken cancel)
{
    calls << QStringLiteral("undo(%1)").arg(id);
    return answer(undoScript.next(), std::move(cancel));
}

// No plan is a success holding an empty optional, which a caller can tell apart from a failed
// call.
QCoro::Task<LinkResult<std::optional<Plan>>> FakeCarService::currentPlan(CancellationToken cancel)
{
    calls << QStringLiteral("currentPlan");
    return answer(currentPlanScript.next(), std::move(cancel));
}

// The inputs are dropped, so a test can count proposals but not inspect what was proposed.
QCoro::Task<LinkResult<Plan>> FakeCarService::proposePlan(PlanInputs, CancellationToken cancel)
{
    calls << QStringLiteral("proposePlan");
    return answer(proposePlanScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<Plan>> FakeCarService::approvePlan(QString id, CancellationToken cancel)
{
    calls << QStringLiteral("approvePlan(%1)").arg(id);
    return answer(approvePlanScript.next(), std::move(cancel));
}

// The range is neither logged nor applied: the scripted list comes back whole whatever dates are
// asked. The same goes for charges, unobserved and events, so a test must queue lists that already
// fit its range.
QCoro::Task<LinkResult<std::vector<Drive>>> FakeCarService::drives(Date, Date, CancellationToken cancel)
{
    calls << QStringLiteral("drives");
    return answer(drivesScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<Charge>>> FakeCarService::charges(Date, Date, CancellationToken cancel)
{
    calls << QStringLiteral("charges");
    return answer(chargesScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<Unobserved>>> FakeCarService::unobserved(Date, Date, CancellationToken cancel)
{
    calls << QStringLiteral("unobserved");
    return answer(unobservedScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<NimboEvent>>> FakeCarService::events(Date, Date, CancellationToken cancel)
{
    calls << QStringLiteral("events");
    return answer(eventsScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<AskResult>> FakeCarService::ask(QString question, CancellationToken cancel)
{
    // The question is logged word for word, so count() needs the exact text.
    calls << QStringLiteral("ask(%1)").arg(question);
    return answer(askScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<Connection>> FakeCarService::connection(CancellationToken cancel)
{
    calls << QStringLiteral("connection");
    return answer(connectionScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<QUrl>> FakeCarService::oauthURL(CancellationToken cancel)
{
    calls << QStringLiteral("oauthURL");
    return answer(oauthScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<bool>> FakeCarService::pairing(CancellationToken cancel)
{
    calls << QStringLiteral("pairing");
    return answer(pairingScript.next(), std::move(cancel));
}

// Both settings are ignored; the log shows that billing was set, not to what.
QCoro::Task<LinkResult<Done>> FakeCarService::setBilling(bool, double, CancellationToken cancel)
{
    calls << QStringLiteral("setBilling");
    return answer(billingScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<PreflightResult>> FakeCarService::preflight(CancellationToken cancel)
{
    calls << QStringLiteral("preflight");
    return answer(preflightScript.next(), std::move(cancel));
}

} // namespace TestSupport
