#pragma once

// Qt first: moc cannot read <compare> when it comes before any Qt header.
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "CarConnection/ConnectionPhase.h"
#include "CarConnection/WakeLimiter.h"
#include "Foundation/Cancellation.h"
#include "Foundation/Date.h"
#include "Foundation/Sleep.h"
#include "Records/CarLink.h"
#include "Stats/CarStats.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class SettingsStore;

// The state machine that takes the owner from nothing set up to a connected, read car
// and keeps it there. It reaches the server only through CarLink and the world only
// through the injected clock, sleep, random source, URL opener and settings store, so
// it runs unchanged against a scripted fake on virtual time.
//
// Main thread only. At most one flow runs: starting one cancels the previous flow and
// the retry timer. A cancelled flow never writes state: after every link call and
// every sleep it checks its token (and that the controller still exists) and stops
// silently. Every failure ends in a phase with a message and one fix; nothing throws.
class CarConnection : public QObject {
    Q_OBJECT
    Q_PROPERTY(ConnectionPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(std::optional<CarStats> stats READ stats NOTIFY statsChanged)
    Q_PROPERTY(CarState carState READ carState NOTIFY carStateChanged)
    Q_PROPERTY(WakeLimiter wakes READ wakes NOTIFY wakesChanged)

public:
    using Random = std::function<double()>; // uniform in [0, 1)
    using OpenURL = std::function<void(const QUrl&)>;

    // How long a wake waits for the car to come online, seconds.
    static constexpr double wakeDeadline = 90;
    // The shortest wait before a retry made without the owner, whatever time the server
    // named: a "retry-after" of zero or less must not become a request loop.
    static constexpr double minimumRetryWait = 5;
    // The car maker's page where the owner approves this system's key for the car: the one
    // Nimbo's server named in its last status (each server pairs its own domain's key), else
    // the hosted service's.
    QUrl pairingLink() const { return m_pairingLink; }
    static QUrl defaultPairingLink();
    // The car maker's developer dashboard, where API billing is managed.
    static QUrl billingLink();

    // Reads "wakeLog" from the store (a value that does not decode counts as no wakes)
    // and starts nothing.
    CarConnection(std::shared_ptr<CarLink> link, std::shared_ptr<SettingsStore> defaults, Clock now, Sleep sleep,
        Random random, OpenURL openURL, QObject* parent = nullptr);
    // Cancels whatever still runs: a flow cannot outlive the object it reports to.
    ~CarConnection() override;

    const ConnectionPhase& phase() const { return m_phase; }
    const std::optional<CarStats>& stats() const { return m_stats; }
    CarState carState() const { return m_carState; }
    const WakeLimiter& wakes() const { return m_wakes; }

    // Called on the main thread with every read that carried vehicle data.
    std::function<void(const VehicleRead&)> onRead;
    // Set by a host whose approval screen moves on by itself: a status check that finds the
    // key unapproved asks the server again until the car approves it, as the key-approval
    // flow does (without opening the page). A verb only reports.
    bool awaitsKeyApproval = false;

    // Flows: each cancels the running flow and the retry timer, and completes when its
    // own flow has ended.
    QCoro::Task<void> start();
    QCoro::Task<void> resume();
    QCoro::Task<void> connectTapped();
    QCoro::Task<void> approveKeyTapped();
    QCoro::Task<void> select(VehicleChoice choice);
    QCoro::Task<void> wakeTapped();
    QCoro::Task<void> refresh();

    // Carries out a fix; openBilling opens the page at once and leaves a running flow alone.
    QCoro::Task<void> perform(FixAction fix);
    // Down: stops the running flow and shows offline. Up: checks again when offline.
    QCoro::Task<void> networkChanged(bool up);
    // Takes in a read from elsewhere (the live stream) and settles the phase by it.
    void apply(const VehicleRead& read);

signals:
    void phaseChanged();
    void statsChanged();
    void carStateChanged();
    void wakesChanged();

private:
    using Flow = std::function<QCoro::Task<void>(CancellationToken)>;

    QCoro::Task<void> runFlow(Flow body);
    QCoro::Task<void> checkStatus(bool afterSetup, CancellationToken cancel);
    QCoro::Task<void> selectFlow(VehicleChoice choice, CancellationToken cancel);
    QCoro::Task<void> refreshFlow(CancellationToken cancel);
    QCoro::Task<void> signInFlow(CancellationToken cancel);
    QCoro::Task<void> pairKeyFlow(CancellationToken cancel);
    // Shows pairingKey and asks the server until the car approved the key or time is up.
    QCoro::Task<void> awaitKeyApproval(CancellationToken cancel);
    QCoro::Task<void> wakeFlow(CancellationToken cancel);
    static QCoro::Task<void> retryLater(QPointer<CarConnection> self, Date at, CancellationToken cancel);

    // The statistics decoded from the read, when it carried data and fetchedAt.
    std::optional<CarStats> absorb(const VehicleRead& read);
    void takePairingLink(const ConnectionStatus& status);
    void handle(const LinkFailure& failure);
    // Hands a failed link answer to handle(); call it only when the flow is still current.
    template<class Answer> bool failed(const Answer& answer);
    void scheduleRetry(Date at);

    void setPhase(ConnectionPhase phase);
    void setStats(std::optional<CarStats> stats);
    bool keyPairedStored() const;
    void storeKeyPaired(bool paired);
    Result<Done> storeWakes(const WakeLimiter& wakes);
    void setWakes(WakeLimiter wakes);

    std::shared_ptr<CarLink> m_link;
    std::shared_ptr<SettingsStore> m_defaults;
    Clock m_now;
    Sleep m_sleep;
    Random m_random;
    OpenURL m_openURL;

    ConnectionPhase m_phase;
    std::optional<CarStats> m_stats;
    CarState m_carState = CarState::unknown;
    WakeLimiter m_wakes;
    QUrl m_pairingLink = defaultPairingLink();
    bool m_pairingLinkHeard = false; // a status from the server came in

    CancellationSource m_flow; // the flow started last
    CancellationSource m_retryTimer; // the pending automatic retry
};
