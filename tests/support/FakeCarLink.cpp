/*
 * Plays the car link for tests: a call is logged in `calls`, the next answer is taken from that
 * operation's own script, and answerLater delivers it. The methods are plain functions, not
 * coroutines, so logging and taking happen before the caller gets its task. Held answers therefore
 * keep the order of the calls, not the order in which they finish.
 */
#include "FakeCarLink.h"

namespace TestSupport {

// The clock is borrowed, not owned, and must outlive the calls. With a null clock and no gate, an
// answer has nothing to wait for.
FakeCarLink::FakeCarLink(VirtualTime* time)
    : m_time(time)
{
}

FakeCarLink::~FakeCarLink() = default;

bool FakeCarLink::hasDeviceToken() const
{
    return deviceToken;
}

QCoro::Task<LinkResult<ConnectionStatus>> FakeCarLink::connectionStatus(CancellationToken cancel)
{
    calls << QStringLiteral("connectionStatus");
    return answer(statusScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<QUrl>> FakeCarLink::signInURL(CancellationToken cancel)
{
    calls << QStringLiteral("signInURL");
    return answer(signInScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<bool>> FakeCarLink::keyPaired(CancellationToken cancel)
{
    calls << QStringLiteral("keyPaired");
    return answer(keyPairedScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<VehicleChoice>>> FakeCarLink::vehicles(CancellationToken cancel)
{
    calls << QStringLiteral("vehicles");
    return answer(vehiclesScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<Done>> FakeCarLink::select(QString vin, CancellationToken cancel)
{
    // The VIN is part of the entry, and count() compares whole entries, so a bare "select" matches
    // nothing.
    calls << QStringLiteral("select(%1)").arg(vin);
    return answer(selectScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<VehicleRead>> FakeCarLink::vehicle(bool fresh, CancellationToken cancel)
{
    calls << (fresh ? QStringLiteral("vehicle(fresh)") : QStringLiteral("vehicle(cached)"));
    // Only the chosen script advances: vehicle(true) leaves the answers queued in cachedScript
    // untouched.
    return answer(fresh ? freshScript.next() : cachedScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<Done>> FakeCarLink::wake(CancellationToken cancel)
{
    calls << QStringLiteral("wake");
    return answer(wakeScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<BufferedReading>>> FakeCarLink::readings(Date since, CancellationToken cancel)
{
    calls << QStringLiteral("readings(%1)").arg(since.secondsSinceReference);
    return answer(readingsScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<ReleaseNote>>> FakeCarLink::releaseNotes(bool staged, CancellationToken cancel)
{
    calls << (staged ? QStringLiteral("releaseNotes(staged)") : QStringLiteral("releaseNotes(installed)"));
    // Both kinds share one script, so queue answers in call order; `staged` changes only the log
    // entry.
    return answer(releaseNotesScript.next(), std::move(cancel));
}

QCoro::Task<LinkResult<std::vector<SuperchargerSession>>> FakeCarLink::chargingHistory(
    Date since, CancellationToken cancel)
{
    calls << QStringLiteral("chargingHistory(%1)").arg(since.secondsSinceReference);
    return answer(chargingHistoryScript.next(), std::move(cancel));
}

} // namespace TestSupport
