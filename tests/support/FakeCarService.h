#pragma once

#include "Script.h"
#include "Records/AccountRecords.h"
#include "Records/AskResult.h"
#include "Records/CarService.h"
#include "Records/CommandRecord.h"
#include "Records/HistoryRecords.h"
#include "Records/JSONValue.h"
#include "Records/LiveMessage.h"
#include "Records/Plan.h"
#include "Records/Snapshot.h"

#include <QStringList>

#include <vector>

namespace TestSupport {

class VirtualTime;

// A CarService whose answers a test scripts in advance, call by call, keeping the
// service's contract like FakeCarLink does. Live streams are fed by the test through
// `feeds`, one per call of live().
class FakeCarService final : public CarService {
public:
    explicit FakeCarService(VirtualTime* time = nullptr);
    ~FakeCarService() override;

    // A snapshot of a parked car with nothing pending.
    static Snapshot parkedSnapshot();
    // A record of a manual command in the given state.
    static CommandRecord record(QString id, CommandState state, double createdAt = 1000);

    bool demo = false;

    // By default: a parked car, no plan, and every command call fails as if the server
    // were down, so a test scripts exactly the answers it relies on.
    Script<Snapshot> snapshotScript { parkedSnapshot() };
    Script<std::optional<Plan>> currentPlanScript { std::optional<Plan> {} };
    Script<CommandRecord> sendScript { Unexpected { LinkFailure { LinkError::teslaUnavailable(30) } } };
    Script<CommandRecord> confirmScript { Unexpected { LinkFailure { LinkError::teslaUnavailable(30) } } };
    Script<CommandRecord> declineScript { Unexpected { LinkFailure { LinkError::teslaUnavailable(30) } } };
    Script<CommandRecord> undoScript { Unexpected { LinkFailure { LinkError::teslaUnavailable(30) } } };
    Script<Plan> proposePlanScript { Unexpected { LinkFailure { LinkError::teslaUnavailable(30) } } };
    Script<Plan> approvePlanScript { Unexpected { LinkFailure { LinkError::teslaUnavailable(30) } } };
    Script<std::vector<Drive>> drivesScript { std::vector<Drive> {} };
    Script<std::vector<Charge>> chargesScript { std::vector<Charge> {} };
    Script<std::vector<Unobserved>> unobservedScript { std::vector<Unobserved> {} };
    Script<std::vector<NimboEvent>> eventsScript { std::vector<NimboEvent> {} };
    Script<AskResult> askScript { Unexpected { LinkFailure { LinkError::teslaUnavailable(30) } } };
    Script<Connection> connectionScript { Connection { true, {} } };
    Script<QUrl> oauthScript { QUrl(QStringLiteral("https://auth.example.test/sign-in")) };
    Script<bool> pairingScript { true };
    Script<Done> billingScript { Done {} };
    Script<PreflightResult> preflightScript { PreflightResult {} };

    // Every call in order: "snapshot", "live", "send(honk_horn)", "confirm(c1)", ...
    QStringList calls;
    int count(const QString& call) const { return static_cast<int>(calls.count(call)); }

    struct Sent {
        QString command;
        std::map<QString, JSONValue> params;
        QString reason;
        QString idempotencyKey;
    };
    std::vector<Sent> sent;

    // The producer ends of the streams handed out by live(), in order.
    std::vector<LiveFeed> feeds;

    bool isDemo() const override;
    QCoro::Task<LinkResult<Snapshot>> snapshot(CancellationToken cancel = {}) override;
    LiveStream live() override;
    QCoro::Task<LinkResult<CommandRecord>> send(QString command, std::map<QString, JSONValue> params, QString reason,
                                                QString idempotencyKey, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<CommandRecord>> confirm(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<CommandRecord>> decline(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<CommandRecord>> undo(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::optional<Plan>>> currentPlan(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Plan>> proposePlan(PlanInputs inputs, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Plan>> approvePlan(QString id, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<Drive>>> drives(Date from, Date to, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<Charge>>> charges(Date from, Date to, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<Unobserved>>> unobserved(Date from, Date to,
                                                                CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<NimboEvent>>> events(Date from, Date to,
                                                            CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<AskResult>> ask(QString question, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Connection>> connection(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<QUrl>> oauthURL(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<bool>> pairing(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Done>> setBilling(bool paymentMethodAdded, double limitUsd,
                                             CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<PreflightResult>> preflight(CancellationToken cancel = {}) override;

private:
    template<class T> QCoro::Task<LinkResult<T>> answer(Answer<T> scripted, CancellationToken cancel)
    {
        return answerLater(std::move(scripted), std::move(cancel), m_time);
    }

    VirtualTime* m_time;
};

} // namespace TestSupport
