#pragma once

#include "Records/LinkFailure.h"
#include "Foundation/Cancellation.h"
#include "Foundation/Date.h"
#include "Records/LiveStream.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <vector>

struct AskResult;
struct Charge;
struct CommandRecord;
struct Connection;
struct Drive;
struct JSONValue;
struct NimboEvent;
struct Plan;
struct PlanInputs;
struct PreflightResult;
struct Snapshot;
struct Unobserved;

// The server as the car store reaches it. The service client implements it over HTTP;
// tests and the demo use their own.
//
// The calls follow the contract of CarLink (CarConnection/CarLink.h): coroutines on the
// main thread completing with a LinkResult, nothing thrown, arguments by value, the
// token observed while waiting (a cancelled call completes with Cancelled), one instance
// serving concurrent calls.
class CarService {
public:
    virtual ~CarService() = default;

    // True for a service that only pretends to reach a car.
    virtual bool isDemo() const = 0;

    // The server's current view of the car.
    virtual QCoro::Task<LinkResult<Snapshot>> snapshot(CancellationToken cancel = {}) = 0;
    // The server's changes as they happen, for one consumer; the stream reconnects by
    // itself and ends only when the consumer stops it. Synchronous.
    virtual LiveStream live() = 0;

    // Asks the server to send a command. A command the server refuses still succeeds:
    // the record comes back in the refused state.
    virtual QCoro::Task<LinkResult<CommandRecord>> send(QString command, std::map<QString, JSONValue> params,
        QString reason, QString idempotencyKey, CancellationToken cancel = {})
        = 0;
    // Confirms an automated command that waits for the owner.
    virtual QCoro::Task<LinkResult<CommandRecord>> confirm(QString id, CancellationToken cancel = {}) = 0;
    // Declines an automated command that waits for the owner.
    virtual QCoro::Task<LinkResult<CommandRecord>> decline(QString id, CancellationToken cancel = {}) = 0;
    // Takes back a scheduled command within its undo window.
    virtual QCoro::Task<LinkResult<CommandRecord>> undo(QString id, CancellationToken cancel = {}) = 0;

    // The plan in force, if any.
    virtual QCoro::Task<LinkResult<std::optional<Plan>>> currentPlan(CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<LinkResult<Plan>> proposePlan(PlanInputs inputs, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<LinkResult<Plan>> approvePlan(QString id, CancellationToken cancel = {}) = 0;

    // History between two instants.
    virtual QCoro::Task<LinkResult<std::vector<Drive>>> drives(Date from, Date to, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<LinkResult<std::vector<Charge>>> charges(Date from, Date to, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<LinkResult<std::vector<Unobserved>>> unobserved(
        Date from, Date to, CancellationToken cancel = {})
        = 0;
    virtual QCoro::Task<LinkResult<std::vector<NimboEvent>>> events(Date from, Date to, CancellationToken cancel = {})
        = 0;

    virtual QCoro::Task<LinkResult<AskResult>> ask(QString question, CancellationToken cancel = {}) = 0;

    // Sign-in and key pairing.
    virtual QCoro::Task<LinkResult<Connection>> connection(CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<LinkResult<QUrl>> oauthURL(CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<LinkResult<bool>> pairing(CancellationToken cancel = {}) = 0;

    virtual QCoro::Task<LinkResult<Done>> setBilling(
        bool paymentMethodAdded, double limitUsd, CancellationToken cancel = {})
        = 0;
    // Whether telemetry fits in the owner's API budget.
    virtual QCoro::Task<LinkResult<PreflightResult>> preflight(CancellationToken cancel = {}) = 0;
};
