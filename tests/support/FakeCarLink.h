#pragma once

#include "CarConnection/CarLink.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class AsyncEvent;

namespace TestSupport {

class VirtualTime;

// A CarLink whose answers a test scripts in advance, call by call. It keeps the link's
// contract: it answers asynchronously (through the virtual time, when given one, so
// answers and sleepers interleave in order), it observes the caller's token while an
// answer is held, and it never throws.
class FakeCarLink final : public CarLink {
public:
    // One scripted answer.
    template<class T> struct Answer {
        LinkResult<T> result;
        // Runs when the call arrives, before it answers (to move a clock, say).
        std::function<void()> onCall;
        // When set, the call waits until the gate is set.
        std::shared_ptr<AsyncEvent> gate;
        // A held call normally gives up with Cancelled when its caller's token is
        // cancelled; with this set it answers anyway once the gate opens, like a server
        // reply that was already on its way.
        bool ignoresCancel = false;
    };

    // Answers of one operation: the queued ones in order, then `otherwise` for good.
    template<class T> struct Script {
        std::deque<Answer<T>> queued;
        LinkResult<T> otherwise;

        explicit Script(LinkResult<T> fallback)
            : otherwise(std::move(fallback))
        {
        }
        Script& then(LinkResult<T> result)
        {
            queued.push_back(Answer<T> { std::move(result) });
            return *this;
        }
        Script& then(Answer<T> answer)
        {
            queued.push_back(std::move(answer));
            return *this;
        }
        Answer<T> next()
        {
            if (queued.empty())
                return Answer<T> { otherwise };
            Answer<T> answer = std::move(queued.front());
            queued.pop_front();
            return answer;
        }
    };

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
    template<class T> QCoro::Task<LinkResult<T>> answer(Answer<T> answer, CancellationToken cancel);

    VirtualTime* m_time;
};

} // namespace TestSupport
