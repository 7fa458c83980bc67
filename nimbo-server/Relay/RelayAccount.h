#pragma once

#include "FleetApi.h"
#include "RelaySettings.h"
#include "RelayStore.h"

#include "Account.h"
#include "CommandBook.h"
#include "PlanDraft.h"

#include "Records/GuardianAlert.h"
#include "Records/LiveState.h"
#include "Records/Plan.h"
#include "Records/Snapshot.h"
#include "Records/VehicleChoice.h"
#include "Records/VehicleRead.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

// The owner's account relayed to the car maker's Fleet API. It keeps the sign-in and the
// chosen car, reads the car by itself on a cadence that lets it sleep, derives drives,
// charges, events and alerts from its reads, sends commands through the car maker's REST
// command call, and answers the Nimbo API from what it stored.
class RelayAccount : public QObject, public Account {
    Q_OBJECT

public:
    RelayAccount(RelaySettings settings, std::unique_ptr<RelayStore> store, Clock clock, QObject* parent = nullptr);
    ~RelayAccount() override;

    std::optional<QString> deviceFor(QByteArrayView token) override;
    bool stillAllowed(const QString& device) override;
    QCoro::Task<ApiReply> answer(Endpoint endpoint, ApiRequest request, QStringList segments, QString device) override;
    QCoro::Task<std::optional<ApiReply>> page(ApiRequest request) override;
    std::optional<ApiReply> refuseLive() override;
    std::vector<QByteArray> openingFrames() override;
    std::vector<QByteArray> takeFrames() override { return std::exchange(m_frames, {}); }
    void advanceTo(Date now) override;

    // One round of the cadence now: the state check and, when due, a data read.
    QCoro::Task<void> pollOnce();
    // When the cadence reads the car next, and whether a read or a command is on its way
    // to the car maker.
    Date nextPoll() const { return m_nextPoll; }
    bool busy() const { return m_polling || m_delivering > 0; }
    RelayStore& store() { return *m_store; }

private:
    struct Tracker; // what the reads have shown of the drive or charge under way

    std::optional<ApiReply> needsCar() const;
    std::optional<ApiReply> needsSignIn() const;
    QString vin() const { return m_vin; }

    QCoro::Task<ApiReply> startSignIn(ApiRequest request, QString device);
    QCoro::Task<ApiReply> finishSignIn(ApiRequest request);
    QCoro::Task<ApiReply> pairing();
    QCoro::Task<ApiReply> vehicles();
    QCoro::Task<ApiReply> select(ApiRequest request);
    QCoro::Task<ApiReply> vehicle(ApiRequest request);
    QCoro::Task<ApiReply> wake();
    QCoro::Task<ApiReply> releaseNotes(ApiRequest request);
    QCoro::Task<ApiReply> chargingHistory(ApiRequest request);
    ApiReply connection() const;
    ApiReply history(const ApiRequest& request, const QString& kind) const;
    ApiReply readings(const ApiRequest& request) const;
    ApiReply ask(const ApiRequest& request);
    ApiReply setHome(const ApiRequest& request);
    ApiReply setBilling(const ApiRequest& request);
    ApiReply preflight() const;
    ApiReply sendCommand(const ApiRequest& request);

    // Reads --------------------------------------------------------------------------
    QCoro::Task<Result<VehicleRead, FleetError>> readCar(bool allowData, bool forceData);
    QCoro::Task<Result<std::vector<VehicleChoice>, FleetError>> listVehicles();
    void ingest(const VehicleRead& read);
    void track(const VehicleRead& read, const JSONTree& data);
    void checkAlerts(const JSONTree& data);
    void raise(GuardianAlert alert);
    void clear(const QString& key);
    static QCoro::Task<void> deliverCommand(QPointer<RelayAccount> self, QString id);
    void keepCommand(const CommandRecord& record);
    void restoreCommands();
    // Commands of the last two days come back after a restart; a scheduled one whose send
    // time passed more than a minute before is failed, not sent late.
    static constexpr double restoredCommandsSeconds = 2 * 86400;
    static constexpr double lateCommandSeconds = 60;

    // What the API shows ----------------------------------------------------------------
    Snapshot snapshot() const;
    SpendView spend() const;
    Mood mood() const;
    void pushState();
    void push(const char* type, const char* key, JSONTree payload);
    void addEvent(Date at, const QString& kind, const QString& title, const QString& detail);
    QString newId(const char* prefix);
    std::optional<Coord> home() const;

    RelaySettings m_settings;
    std::unique_ptr<RelayStore> m_store;
    Clock m_clock;
    FleetApi m_api;
    CommandBook m_book;

    QString m_vin; // the chosen car, empty before the owner chooses
    std::optional<bool> m_paired;
    bool m_signedOnly = false; // the car takes only signed commands
    std::optional<VehicleRead> m_lastRead;
    LiveState m_live;
    std::map<QString, GuardianAlert> m_alerts;
    PlanBook m_plans;
    std::unique_ptr<Tracker> m_tracker;

    bool m_polling = false;
    int m_delivering = 0; // commands on their way to the car maker
    Date m_nextPoll;
    Date m_lastData;
    Date m_lastActive;
    std::optional<Date> m_unlockedSince;
    std::vector<QByteArray> m_frames;
};
