#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QObject>
#include <QPointer>
#include <QString>

#include "Foundation/Cancellation.h"
#include "Foundation/Date.h"
#include "Foundation/Mood.h"
#include "Records/AskResult.h"
#include "Records/CommandRecord.h"
#include "Records/GuardianAlert.h"
#include "Records/JSONValue.h"
#include "Records/LinkFailure.h"
#include "Records/LiveStream.h"
#include "Records/Plan.h"
#include "Records/Snapshot.h"

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CarService;
struct LiveMessage;
struct VehicleRead;

// The app's observable copy of what the server knows about the car: the live snapshot,
// the departure plan, the alerts and every command record seen. It stays current from
// the live stream, and through it the owner sends, confirms, declines and undoes
// commands, proposes and approves plans and asks questions.
//
// Main thread only. Operations that wait for the server suspend without blocking, so
// they interleave with live messages at their co_awaits. Every server failure ends in
// lastError as the failure's own sentence; nothing throws. A store deleted while one of
// its operations waits is never touched again by that operation.
class CarStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<Snapshot> snapshot READ snapshot NOTIFY snapshotChanged)
    Q_PROPERTY(std::optional<Plan> plan READ plan NOTIFY planChanged)
    Q_PROPERTY(std::vector<GuardianAlert> alerts READ alerts NOTIFY alertsChanged)
    Q_PROPERTY(CommandMap commands READ commands NOTIFY commandsChanged)
    Q_PROPERTY(int pulse READ pulse NOTIFY pulseChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool streaming READ streaming NOTIFY streamingChanged)
    Q_PROPERTY(LiveLink liveLink READ liveLink NOTIFY liveLinkChanged)
    Q_PROPERTY(Mood mood READ mood NOTIFY snapshotChanged)
    Q_PROPERTY(std::vector<CommandRecord> pendingConfirm READ pendingConfirm NOTIFY commandsChanged)
    // Also moves with time: a view showing it reads it again as the send time nears.
    Q_PROPERTY(std::optional<CommandRecord> inUndoWindow READ inUndoWindow NOTIFY commandsChanged)

public:
    using CommandMap = std::map<QString, CommandRecord>;
    using Params = std::map<QString, JSONValue>;

    // The clock decides which scheduled command can still be undone.
    explicit CarStore(std::shared_ptr<CarService> service, Clock now = systemNow, QObject* parent = nullptr);
    // Stops the live task: it cannot outlive the store it feeds.
    ~CarStore() override;

    const std::optional<Snapshot>& snapshot() const { return m_snapshot; }
    const std::optional<Plan>& plan() const { return m_plan; }
    const std::vector<GuardianAlert>& alerts() const { return m_alerts; } // newest first, one per key
    const CommandMap& commands() const { return m_commands; }
    int pulse() const { return m_pulse; } // how often a command newly reached "sent"
    const std::optional<QString>& lastError() const { return m_lastError; }
    bool busy() const { return m_busy; }
    bool streaming() const { return m_live.has_value(); }
    // How the live stream stands with the server, `since` by the store's clock.
    const LiveLink& liveLink() const { return m_liveLink; }

    Mood mood() const;
    // Records awaiting the owner's confirmation, oldest first.
    std::vector<CommandRecord> pendingConfirm() const;
    // The newest scheduled record whose send time still lies ahead.
    std::optional<CommandRecord> inUndoWindow() const;

    // Set by the owner of the store; called on the main thread.
    std::function<void(const GuardianAlert&)> onAlert; // each new alert of the live stream
    std::function<void(const Snapshot&)> onSnapshot; // after each snapshot is applied
    std::function<void(const VehicleRead&)> onVehicle; // each vehicle read of the live stream
    // Each message of the live stream, after it is applied: for hosts that log the stream.
    std::function<void(const LiveMessage&)> onMessage;
    // Each time the live stream has connected (again), before the first message of the
    // connection is applied: what happened while it was away never arrives on it.
    std::function<void()> onConnected;

    // Refreshes, then applies the live stream until stop(). A second start while the
    // task is recorded does nothing, even when its stream has ended.
    void start();
    void stop();

    QCoro::Task<void> refresh();
    void apply(const LiveMessage& message);

    // Checks the command with the policy as the owner's own request; a refused command
    // never reaches the server.
    QCoro::Task<std::optional<CommandRecord>> send(QString command, Params params, QString reason);
    QCoro::Task<void> confirm(CommandRecord record);
    QCoro::Task<void> decline(CommandRecord record);
    QCoro::Task<void> undo(CommandRecord record);
    QCoro::Task<void> proposePlan(PlanInputs inputs);
    QCoro::Task<void> approvePlan();
    QCoro::Task<std::optional<AskResult>> ask(QString question);
    void dismiss(const GuardianAlert& alert);
    void clearError();

    // The idempotency key of one send: "mac:" and a new upper-case UUID.
    static QString newIdempotencyKey();

signals:
    void snapshotChanged();
    void planChanged();
    void alertsChanged();
    void commandsChanged();
    void pulseChanged();
    void lastErrorChanged();
    void busyChanged();
    void streamingChanged();
    void liveLinkChanged();

private:
    static QCoro::Task<void> runLive(
        QPointer<CarStore> store, std::shared_ptr<CarService> service, CancellationToken cancel);
    QCoro::Task<void> refreshUnless(CancellationToken cancel);
    // confirm, decline or undo: one command id in, its updated record out.
    using Decision = QCoro::Task<LinkResult<CommandRecord>> (CarService::*)(QString, CancellationToken);
    QCoro::Task<void> decide(Decision call, QString id);

    // A failed answer becomes lastError; call it only while the store still exists.
    template<class Answer> bool failed(const Answer& answer);
    // notifyAlways: the live stream's merges notify even when the record compares equal.
    // A record at an earlier stage of its life than the one held is old news and dropped.
    void applyRecord(const CommandRecord& record, bool notifyAlways = false);
    void applySnapshot(const Snapshot& snapshot);
    void setPlan(std::optional<Plan> plan);
    void setLastError(std::optional<QString> error);
    void setBusy(bool busy);
    void setLiveLink(LiveLink link);

    std::shared_ptr<CarService> m_service;
    Clock m_now;

    std::optional<Snapshot> m_snapshot;
    std::optional<Plan> m_plan;
    std::vector<GuardianAlert> m_alerts;
    CommandMap m_commands;
    int m_pulse = 0;
    std::optional<QString> m_lastError;
    bool m_busy = false;
    std::optional<CancellationSource> m_live;
    LiveLink m_liveLink;
};
