#pragma once

#include "Records/CarLink.h"
#include "Script.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace TestSupport {

class VirtualTime;

// A CarLink whose answers a test scripts in advance, call by call. It keeps the link's
// contract: it answers asynchronously (through the virtual time, when given one, so
// answers and sleepers interleave in order), it observes the caller's token while an
// answer is held, and it never throws.
class FakeCarLink final : public CarLink {
public:
    template<class T> using Answer = TestSupport::Answer<T>;
    template<class T> using Script = TestSupport::Script<T>;

    explicit FakeCarLink(VirtualTime* time = nullptr);
    ~FakeCarLink() override;

    bool deviceToken = true;

    // By default the account is signed in with one chosen car that sleeps.
    Script<ConnectionStatus> statusScript { ConnectionStatus { true, false, true } };
    Script<QUrl> signInScript { QUrl(QStringLiteral("https://auth.example.test/sign-in")) };
    Script<bool> keyPairedScript { true };
    Script<std::vector<VehicleChoice>> vehiclesScript { std::vector<VehicleChoice> {} };
    Script<Done> selectScript { Done {} };
    Script<VehicleRead> cachedScript { VehicleRead { CarState::asleep, {}, {}, {} } };
    Script<VehicleRead> freshScript { VehicleRead { CarState::asleep, {}, {}, {} } };
    Script<Done> wakeScript { Done {} };
    Script<std::vector<BufferedReading>> readingsScript { std::vector<BufferedReading> {} };
    Script<std::vector<ReleaseNote>> releaseNotesScript { std::vector<ReleaseNote> {} };
    Script<std::vector<SuperchargerSession>> chargingHistoryScript { std::vector<SuperchargerSession> {} };

    // Every call in order: "connectionStatus", "vehicle(fresh)", "select(5YJ...)", ...
    QStringList calls;
    int count(const QString& call) const { return static_cast<int>(calls.count(call)); }

    bool hasDeviceToken() const override;
    QCoro::Task<LinkResult<ConnectionStatus>> connectionStatus(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<QUrl>> signInURL(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<bool>> keyPaired(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<VehicleChoice>>> vehicles(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Done>> select(QString vin, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<VehicleRead>> vehicle(bool fresh, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<Done>> wake(CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<BufferedReading>>> readings(Date since, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<ReleaseNote>>> releaseNotes(bool staged, CancellationToken cancel = {}) override;
    QCoro::Task<LinkResult<std::vector<SuperchargerSession>>> chargingHistory(
        Date since, CancellationToken cancel = {}) override;

private:
    template<class T> QCoro::Task<LinkResult<T>> answer(Answer<T> scripted, CancellationToken cancel)
    {
        return answerLater(std::move(scripted), std::move(cancel), m_time);
    }

    VirtualTime* m_time;
};

} // namespace TestSupport
