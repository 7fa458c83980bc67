#pragma once

#include "Account.h"
#include "ApiReply.h"
#include "CommandBook.h"
#include "PlanDraft.h"
#include "ServerOptions.h"
#include "SimulatedCar.h"

#include "Records/BufferedReading.h"
#include "Records/CommandRecord.h"
#include "Records/GuardianAlert.h"
#include "Records/HistoryRecords.h"
#include "Records/LiveState.h"
#include "Records/Plan.h"
#include "Records/Snapshot.h"
#include "Records/SuperchargerSession.h"
#include "Records/VehicleRead.h"

#include <QSet>
#include <QString>

#include <deque>
#include <map>
#include <vector>

// The owner's account as the server keeps it: sign-in, key pairing, the cars and their
// history (AccountHistory.cpp), commands and plans (AccountCommands.cpp), alerts and API
// spend (AccountAlerts.cpp). It answers every API path (AccountRoutes.cpp) and turns what
// happens into live frames. Time only moves through advanceTo(), in whole simulated
// seconds, so the same seed and requests give the same answers.
class SimulatedAccount : public Account {
public:
    SimulatedAccount(std::uint64_t seed, int vehicles, AccountStage stage, Date start);

    // The one device token the server issued; the simulated account knows one device.
    void setDeviceToken(QByteArray token) { m_token = std::move(token); }
    std::optional<QString> deviceFor(QByteArrayView token) override;
    bool stillAllowed(const QString&) override { return true; }
    QCoro::Task<ApiReply> answer(Endpoint endpoint, ApiRequest request, QStringList segments, QString device) override;
    QCoro::Task<std::optional<ApiReply>> page(ApiRequest request) override;
    std::optional<ApiReply> refuseLive() override { return needsCar(); }
    std::vector<QByteArray> openingFrames() override;
    std::vector<QByteArray> takeFrames() override { return std::exchange(m_frames, {}); }

    // Where the server can be reached, for the sign-in and pairing pages it hands out.
    void setBaseUrl(QString base) { m_base = std::move(base); }
    Date now() const { return m_now; }
    void advanceTo(Date now) override;

    // An API request to a known endpoint, answered at once.
    ApiReply handle(Endpoint endpoint, const ApiRequest& request, const QStringList& segments);
    // The test hooks under /admin that concern the account and its cars.
    ApiReply handleAdmin(const ApiRequest& request);
    // 401 or 409 while the account cannot reach a car; nothing when it can.
    std::optional<ApiReply> needsCar() const;
    // The GET of the sign-in page: true when `state` was issued and not used yet.
    bool completeSignIn(const QString& state);

    // A "state" frame with the current snapshot, for a new live connection.
    QByteArray stateFrame() const;
    // "command" frames of the selected car's commands that finished within the last day,
    // which the snapshot no longer lists: a connection that was away catches up on them.
    std::vector<QByteArray> finishedCommandFrames() const;

    Snapshot snapshot() const;
    SimulatedCar* selectedCar();
    const std::vector<SimulatedCar>& cars() const { return m_cars; }

private:
    struct CarRecords {
        LiveState live;
        std::optional<VehicleRead> lastRead;
        Date lastPoll;
        Date lastBuffered;
        CarState lastReach = CarState::unknown;
        std::vector<Drive> drives;
        std::vector<Charge> charges;
        std::vector<Unobserved> unobserved;
        std::vector<NimboEvent> events;
        std::vector<SuperchargerSession> receipts;
        std::deque<BufferedReading> readings;
    };
    void step(Date t);
    void poll(std::size_t index, Date t);
    void recordHistory(std::size_t index);
    void runCommands(Date t);
    void checkAlerts();
    void raise(GuardianAlert alert);
    void synthesizeHistory(std::size_t index, std::uint64_t seed);
    void addEvent(CarRecords& records, Date at, const QString& kind, const QString& title, const QString& detail);
    void addCharge(CarRecords& records, const ChargeLog& log);
    VehicleRead readNow(std::size_t index);
    LiveState liveState(const SimulatedCar& car, Date at) const;
    Mood mood() const;
    PrimaryAction primaryAction() const;
    SpendView spend() const;
    double spendUsd() const;
    void pushState();
    void pushCommand(const CommandRecord& record);
    void push(const char* type, const char* key, JSONTree payload);
    Result<CommandRecord> propose(const QString& command, const QString& reason, const JSONTree& params);

    // Endpoints, each in the file of what it concerns.
    ApiReply startSignIn(const ApiRequest& request);
    ApiReply pairing();
    ApiReply setHome(const ApiRequest& request);
    ApiReply setBilling(const ApiRequest& request);
    ApiReply vehicleChoices() const;
    ApiReply selectVehicle(const ApiRequest& request);
    ApiReply wake();
    ApiReply commands(const ApiRequest& request);
    ApiReply commandAction(const QString& id, const QString& action);
    ApiReply history(const ApiRequest& request, const QString& what);
    ApiReply ask(const ApiRequest& request);
    ApiReply connection() const;
    ApiReply vehicle(const ApiRequest& request);
    ApiReply readings(const ApiRequest& request);
    ApiReply releaseNotes(const ApiRequest& request);
    ApiReply chargingHistory(const ApiRequest& request);
    ApiReply preflight() const;

    QByteArray m_token;
    std::uint64_t m_seed;
    Date m_now;
    QString m_base;
    std::vector<SimulatedCar> m_cars;
    std::vector<CarRecords> m_records;

    bool m_signedIn = false;
    bool m_loginRequired = false;
    bool m_paired = false;
    int m_pairingPolls = 0;
    std::optional<std::size_t> m_selected;
    QSet<QString> m_signInStates;

    bool m_paymentMethodAdded = false;
    double m_limitUsd = 10;
    double m_reads = 0;
    double m_wakes = 0;
    double m_sentCommands = 0;
    qint64 m_wakesToday = 0;

    CommandBook m_book;
    PlanBook m_plans;
    std::map<QString, GuardianAlert> m_alerts;
    int m_nextId = 1;

    std::vector<QByteArray> m_frames;
};
