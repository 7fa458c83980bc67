#include "CarConnection.h"

#include "CarConnection/Backoff.h"
#include "CarConnection/Log.h"
#include "Foundation/ReadingTime.h"
#include "Foundation/SettingsStore.h"

#include <algorithm>

Q_LOGGING_CATEGORY(connectionLog, "nimbo.connection", QtWarningMsg)

namespace {
const QString keyPairedKey = QStringLiteral("keyPaired");
const QString wakeLogKey = QStringLiteral("wakeLog");

constexpr double signInDeadline = 600;
constexpr double signInPoll = 2;
constexpr double keyApprovalDeadline = 300;

// The sign-in page goes to the owner's browser, so only web pages are opened: a server
// that hands out file:, javascript: or a custom scheme gets nothing launched.
bool isWebPage(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host().isEmpty();
}

// The time limit of a polling flow. It passes when the clock says so or when the waits
// alone add up to it, whichever comes first: a clock set back while the flow polls
// cannot stretch it (each poll of a waking car is a paid read).
class PollDeadline {
public:
    PollDeadline(Clock now, Date start, double seconds)
        : m_now(std::move(now))
        , m_start(start)
        , m_seconds(seconds)
    {
    }
    bool passed() const { return m_waited >= m_seconds || !(m_now() - m_start < m_seconds); }
    void waited(double seconds) { m_waited += std::max(0.0, seconds); }

private:
    Clock m_now;
    Date m_start;
    double m_seconds;
    double m_waited = 0;
};
} // namespace

QUrl CarConnection::defaultPairingLink()
{
    return QUrl(QStringLiteral("https://tesla.com/_ak/nimbo.app"));
}

void CarConnection::takePairingLink(const ConnectionStatus& status)
{
    m_pairingLinkHeard = true; // a server that names none pairs the default's key
    if (!status.pairingLink)
        return;
    if (const QUrl link(*status.pairingLink); isWebPage(link))
        m_pairingLink = link;
}

QUrl CarConnection::billingLink()
{
    return QUrl(QStringLiteral("https://developer.tesla.com/dashboard"));
}

CarConnection::CarConnection(std::shared_ptr<CarLink> link, std::shared_ptr<SettingsStore> defaults, Clock now,
    Sleep sleep, Random random, OpenURL openURL, QObject* parent)
    : QObject(parent)
    , m_link(std::move(link))
    , m_defaults(std::move(defaults))
    , m_now(std::move(now))
    , m_sleep(std::move(sleep))
    , m_random(std::move(random))
    , m_openURL(std::move(openURL))
{
    // A bad stored value stays until the next wake overwrites it.
    const QVariant stored = m_defaults->value(wakeLogKey);
    if (stored.isValid())
        if (auto wakes = Json::decode<WakeLimiter>(stored.toByteArray()))
            m_wakes = std::move(wakes).value();
}

CarConnection::~CarConnection()
{
    m_flow.cancel();
    m_retryTimer.cancel();
}

// MARK: public operations

QCoro::Task<void> CarConnection::start()
{
    return runFlow([this](CancellationToken cancel) { return checkStatus(false, std::move(cancel)); });
}

QCoro::Task<void> CarConnection::resume()
{
    return start();
}

QCoro::Task<void> CarConnection::connectTapped()
{
    return runFlow([this](CancellationToken cancel) { return signInFlow(std::move(cancel)); });
}

QCoro::Task<void> CarConnection::approveKeyTapped()
{
    return runFlow([this](CancellationToken cancel) { return pairKeyFlow(std::move(cancel)); });
}

QCoro::Task<void> CarConnection::select(VehicleChoice choice)
{
    return runFlow([this, choice](CancellationToken cancel) { return selectFlow(choice, std::move(cancel)); });
}

QCoro::Task<void> CarConnection::wakeTapped()
{
    return runFlow([this](CancellationToken cancel) { return wakeFlow(std::move(cancel)); });
}

QCoro::Task<void> CarConnection::refresh()
{
    return runFlow([this](CancellationToken cancel) { return refreshFlow(std::move(cancel)); });
}

QCoro::Task<void> CarConnection::perform(FixAction fix)
{
    switch (fix.kind) {
    case FixAction::Kind::retryAt:
    case FixAction::Kind::retry:
        co_await start();
        break;
    case FixAction::Kind::signIn:
        co_await connectTapped();
        break;
    case FixAction::Kind::approveKey:
        co_await approveKeyTapped();
        break;
    case FixAction::Kind::wake:
        co_await wakeTapped();
        break;
    case FixAction::Kind::openBilling:
        m_openURL(billingLink());
        break;
    case FixAction::Kind::allowThisMac:
        // The host decides what to show for this; the controller has nothing to do.
        break;
    }
}

QCoro::Task<void> CarConnection::networkChanged(bool up)
{
    if (!up) {
        // The retry timer stays: it only acts while rate limited, which offline replaces.
        m_flow.cancel();
        setPhase(ConnectionPhase::offline(m_stats));
        co_return;
    }
    if (m_phase.kind() == ConnectionPhase::Case::offline)
        co_await start();
}

void CarConnection::apply(const VehicleRead& read)
{
    const std::optional<CarStats> decoded = absorb(read);
    const bool online = read.state == CarState::online;
    using Case = ConnectionPhase::Case;
    switch (m_phase.kind()) {
    case Case::waking:
        if (online && decoded && decoded->readAt >= m_phase.as<ConnectionPhase::Waking>()->since)
            setPhase(ConnectionPhase::connected(*decoded));
        break;
    case Case::error:
        if (!m_phase.as<ConnectionPhase::Failed>()->last)
            break;
        [[fallthrough]];
    case Case::connected:
    case Case::asleep:
    case Case::offline:
    case Case::rateLimited:
        if (online && m_stats)
            setPhase(ConnectionPhase::connected(*m_stats));
        else
            setPhase(ConnectionPhase::asleep(m_stats));
        break;
    case Case::selectingVehicle:
    case Case::checking:
    case Case::signedOut:
    case Case::signingIn:
    case Case::pairingKey:
        break;
    }
}

// MARK: flow runner and status check

QCoro::Task<void> CarConnection::runFlow(Flow body)
{
    m_flow.cancel();
    m_retryTimer.cancel();
    m_flow = CancellationSource();
    QCoro::Task<void> running = body(m_flow.token());
    co_await running;
}

QCoro::Task<void> CarConnection::checkStatus(bool afterSetup, CancellationToken cancel)
{
    QPointer<CarConnection> self(this);
    auto stopped = [&] { return !self || cancel.isCancelled(); };

    if (!m_link->hasDeviceToken()) {
        setPhase(ConnectionPhase::error(
            { LinkError::deviceNotAllowed().message(), FixAction::allowThisMac() }, std::nullopt));
        co_return;
    }
    if (!afterSetup && !m_stats)
        setPhase(ConnectionPhase::checking());

    const auto status = co_await m_link->connectionStatus(cancel);
    if (stopped() || failed(status))
        co_return;
    takePairingLink(*status);
    if (status->loginRequired) {
        setPhase(ConnectionPhase::error({ QStringLiteral("Tesla sign-in expired."), FixAction::signIn() }, m_stats));
        co_return;
    }
    if (!status->signedIn) {
        setPhase(ConnectionPhase::signedOut());
        co_return;
    }

    if (!status->vehicleSelected) {
        const auto list = co_await m_link->vehicles(cancel);
        if (stopped() || failed(list))
            co_return;
        if (list->empty()) {
            setPhase(ConnectionPhase::error(
                { QStringLiteral("No car on this Tesla account."), FixAction::retry() }, std::nullopt));
            co_return;
        }
        if (list->size() > 1) {
            setPhase(ConnectionPhase::selectingVehicle(*list));
            co_return;
        }
        // The only car is chosen for the owner; its key state is whatever was stored.
        const auto selected = co_await m_link->select(list->front().vin, cancel);
        if (stopped() || failed(selected))
            co_return;
    }

    if (!keyPairedStored()) {
        const auto paired = co_await m_link->keyPaired(cancel);
        if (stopped() || failed(paired))
            co_return;
        if (!*paired) {
            // A host with an approval screen asks on while it shows; a verb only reports.
            if (awaitsKeyApproval)
                co_await awaitKeyApproval(cancel);
            else
                setPhase(ConnectionPhase::pairingKey());
            co_return;
        }
        storeKeyPaired(true);
    }

    const auto cached = co_await m_link->vehicle(false, cancel);
    if (stopped() || failed(cached))
        co_return;
    absorb(*cached);
    if (stopped()) // onRead is the host's code
        co_return;

    const auto fresh = co_await m_link->vehicle(true, cancel);
    if (stopped() || failed(fresh))
        co_return;
    absorb(*fresh);
    if (stopped())
        co_return;

    if (fresh->state == CarState::online && m_stats) {
        setPhase(ConnectionPhase::connected(*m_stats));
        co_return;
    }
    if (afterSetup && !m_stats) {
        co_await wakeFlow(cancel);
        co_return;
    }
    setPhase(ConnectionPhase::asleep(m_stats));
}

QCoro::Task<void> CarConnection::selectFlow(VehicleChoice choice, CancellationToken cancel)
{
    QPointer<CarConnection> self(this);
    const auto selected = co_await m_link->select(choice.vin, cancel);
    if (!self || cancel.isCancelled())
        co_return;
    if (!selected.ok()) {
        handle(selected.error());
        co_return;
    }
    // A new car has not approved the key yet, whatever the old one did.
    storeKeyPaired(false);
    co_await checkStatus(true, cancel);
}

QCoro::Task<void> CarConnection::refreshFlow(CancellationToken cancel)
{
    QPointer<CarConnection> self(this);
    const auto read = co_await m_link->vehicle(true, cancel);
    if (!self || cancel.isCancelled())
        co_return;
    if (!read.ok()) {
        handle(read.error());
        co_return;
    }
    apply(*read);
}

// MARK: sign-in, key approval and wake

QCoro::Task<void> CarConnection::signInFlow(CancellationToken cancel)
{
    QPointer<CarConnection> self(this);
    auto stopped = [&] { return !self || cancel.isCancelled(); };

    setPhase(ConnectionPhase::signingIn());
    const auto url = co_await m_link->signInURL(cancel);
    if (stopped() || failed(url))
        co_return;
    if (!isWebPage(*url)) {
        handle(Error { QStringLiteral("The sign-in address from Nimbo's server is not a web page.") });
        co_return;
    }
    m_openURL(*url);

    PollDeadline deadline(m_now, m_now(), signInDeadline);
    while (!deadline.passed()) {
        const auto slept = co_await m_sleep(signInPoll, cancel);
        if (stopped() || !slept.ok())
            co_return;
        deadline.waited(signInPoll);
        const auto status = co_await m_link->connectionStatus(cancel);
        if (stopped() || failed(status))
            co_return;
        // An expired sign-in is the status check's business.
        if (status->signedIn) {
            co_await checkStatus(true, cancel);
            co_return;
        }
    }
    setPhase(ConnectionPhase::error({ QStringLiteral("Sign-in didn't finish."), FixAction::signIn() }, m_stats));
}

QCoro::Task<void> CarConnection::pairKeyFlow(CancellationToken cancel)
{
    QPointer<CarConnection> self(this);
    auto stopped = [&] { return !self || cancel.isCancelled(); };

    if (!m_pairingLinkHeard) {
        // A host that starts with key approval has not heard the server's link yet.
        const auto status = co_await m_link->connectionStatus(cancel);
        if (stopped() || failed(status))
            co_return;
        takePairingLink(*status);
    }
    m_openURL(pairingLink());
    co_await awaitKeyApproval(cancel);
}

QCoro::Task<void> CarConnection::awaitKeyApproval(CancellationToken cancel)
{
    QPointer<CarConnection> self(this);
    auto stopped = [&] { return !self || cancel.isCancelled(); };

    setPhase(ConnectionPhase::pairingKey());
    PollDeadline deadline(m_now, m_now(), keyApprovalDeadline);
    int attempt = 0;
    while (!deadline.passed()) {
        const double wait = Backoff::pairingPoll.delay(attempt++, m_random());
        qCDebug(connectionLog) << "asking whether the key is approved in" << wait << "s";
        const auto slept = co_await m_sleep(wait, cancel);
        if (stopped() || !slept.ok())
            co_return;
        deadline.waited(wait);
        const auto paired = co_await m_link->keyPaired(cancel);
        if (stopped() || failed(paired))
            co_return;
        if (*paired) {
            storeKeyPaired(true);
            co_await checkStatus(true, cancel);
            co_return;
        }
    }
    setPhase(ConnectionPhase::error(
        { QStringLiteral("The car hasn't approved Nimbo's key yet."), FixAction::approveKey() }, m_stats));
}

QCoro::Task<void> CarConnection::wakeFlow(CancellationToken cancel)
{
    QPointer<CarConnection> self(this);
    auto stopped = [&] { return !self || cancel.isCancelled(); };

    const Date start = m_now();
    if (const auto next = m_wakes.nextAllowed(start)) {
        // The local budget, not the server: nothing is sent and no retry is armed.
        setPhase(ConnectionPhase::rateLimited(*next, m_stats));
        co_return;
    }
    // The wake is on record before it goes out: a budget that cannot be kept across
    // restarts is no budget, and a wake cut short by a crash still counts.
    const QVariant storedBefore = m_defaults->value(wakeLogKey);
    const WakeLimiter before = m_wakes;
    WakeLimiter after = m_wakes;
    after.record(WakeLimiter::Origin::user, start);
    if (auto stored = storeWakes(after); !stored) {
        setPhase(ConnectionPhase::error({ QStringLiteral("The car wasn't woken because the wake couldn't be "
                                                         "recorded. %1")
                                                .arg(stored.error().message),
                                            FixAction::retry() },
            m_stats));
        co_return;
    }
    setWakes(std::move(after));
    setPhase(ConnectionPhase::waking(start));
    const auto woke = co_await m_link->wake(cancel);
    if (stopped())
        co_return;
    if (!woke) {
        // Only a wake the server accepted costs budget.
        const Result<Done> restored
            = storedBefore.isValid() ? m_defaults->setValue(wakeLogKey, storedBefore) : m_defaults->remove(wakeLogKey);
        if (!restored)
            qCInfo(connectionLog).noquote() << "wake log not restored:" << restored.error().message;
        setWakes(before);
        handle(woke.error());
        co_return;
    }

    PollDeadline deadline(m_now, start, wakeDeadline);
    int attempt = 0;
    while (!deadline.passed()) {
        const double wait = Backoff::wakePoll.delay(attempt++, m_random());
        qCDebug(connectionLog) << "reading the waking car in" << wait << "s";
        const auto slept = co_await m_sleep(wait, cancel);
        if (stopped() || !slept.ok())
            co_return;
        deadline.waited(wait);
        const auto read = co_await m_link->vehicle(true, cancel);
        if (stopped() || failed(read))
            co_return;
        const std::optional<CarStats> decoded = absorb(*read);
        if (stopped())
            co_return;
        // A read from before the request says nothing about whether the wake worked.
        if (read->state == CarState::online && decoded && decoded->readAt >= start) {
            setPhase(ConnectionPhase::connected(*decoded));
            co_return;
        }
    }
    setPhase(ConnectionPhase::error(
        { QStringLiteral("The car didn't wake. It may have no signal."), FixAction::retry() }, m_stats));
}

// MARK: reads, errors and the retry timer

std::optional<CarStats> CarConnection::absorb(const VehicleRead& read)
{
    if (m_carState != read.state) {
        m_carState = read.state;
        emit carStateChanged();
    }
    std::optional<CarStats> decoded = read.stats();
    // A read time out of all reason would outrank every later read for ever.
    if (!decoded || !ReadingTime::plausible(decoded->readAt, m_now()))
        return std::nullopt;
    // The newer read wins as a whole; a tie takes the new one.
    if (!m_stats || !(m_stats->readAt > decoded->readAt))
        setStats(decoded);
    if (onRead)
        onRead(read);
    return decoded;
}

template<class Answer> bool CarConnection::failed(const Answer& answer)
{
    if (answer.ok())
        return false;
    handle(answer.error());
    return true;
}

void CarConnection::handle(const LinkFailure& failure)
{
    if (failure.isCancelled())
        return;
    const auto problem = [this](const QString& message, FixAction fix) {
        setPhase(ConnectionPhase::error({ message, fix }, m_stats));
    };
    if (const LinkError* error = failure.linkError()) {
        using Kind = LinkError::Kind;
        switch (error->kind) {
        case Kind::rateLimited: {
            const Date retryAt = m_now() + error->retryAfter;
            setPhase(ConnectionPhase::rateLimited(retryAt, m_stats));
            scheduleRetry(retryAt);
            return;
        }
        case Kind::teslaUnavailable:
            problem(error->message(), FixAction::retryAt(m_now() + error->retryAfter));
            return;
        case Kind::server:
        case Kind::partnerUnregistered:
        case Kind::noVehicle:
            problem(error->message(), FixAction::retry());
            return;
        case Kind::deviceNotAllowed:
            problem(error->message(), FixAction::allowThisMac());
            return;
        case Kind::teslaLoginRequired:
        case Kind::forbidden:
            problem(error->message(), FixAction::signIn());
            return;
        case Kind::billingRequired:
            problem(error->message(), FixAction::openBilling());
            return;
        case Kind::network:
            setPhase(ConnectionPhase::offline(m_stats));
            return;
        }
    }
    if (std::holds_alternative<LoadingFailure>(failure.reason)) {
        setPhase(ConnectionPhase::offline(m_stats));
        return;
    }
    // An answer that could not be used says why in its own sentence.
    const Error* error = std::get_if<Error>(&failure.reason);
    problem(error && !error->message.isEmpty() ? error->message : LinkError::server(0).message(), FixAction::retry());
}

void CarConnection::scheduleRetry(Date at)
{
    m_retryTimer.cancel();
    m_retryTimer = CancellationSource();
    // Runs on by itself; it holds the controller weakly and stops when it is gone.
    retryLater(QPointer<CarConnection>(this), at, m_retryTimer.token());
}

QCoro::Task<void> CarConnection::retryLater(QPointer<CarConnection> self, Date at, CancellationToken cancel)
{
    const double wait = std::max(minimumRetryWait, at - self->m_now());
    qCInfo(connectionLog) << "checking again in" << wait << "s";
    const auto slept = co_await self->m_sleep(wait, cancel);
    if (!slept.ok() || cancel.isCancelled() || !self)
        co_return;
    if (self->m_phase.kind() == ConnectionPhase::Case::rateLimited)
        co_await self->start();
}

// MARK: state

void CarConnection::setPhase(ConnectionPhase phase)
{
    if (phase == m_phase)
        return;
    // A connected phase comes again with every read; only a change of case is news.
    if (connectionLog().isInfoEnabled() && (phase.kind() != m_phase.kind() || phase.as<ConnectionPhase::Failed>())) {
        QString line = phase.progressLine();
        if (const auto* failed = phase.as<ConnectionPhase::Failed>())
            line += QStringLiteral(": ") + failed->problem.message;
        if (const auto* limited = phase.as<ConnectionPhase::RateLimited>())
            line += QStringLiteral(" (%1 s)").arg(std::max(0.0, limited->retryAt - m_now()), 0, 'f', 0);
        qCInfo(connectionLog).noquote() << "phase:" << line;
    }
    m_phase = std::move(phase);
    emit phaseChanged();
}

void CarConnection::setStats(std::optional<CarStats> stats)
{
    if (stats == m_stats)
        return;
    m_stats = std::move(stats);
    emit statsChanged();
}

bool CarConnection::keyPairedStored() const
{
    return m_defaults->value(keyPairedKey).toBool();
}

void CarConnection::storeKeyPaired(bool paired)
{
    // Unstored, the next status check asks the server again: nothing is lost.
    if (const Result<Done> stored = m_defaults->setValue(keyPairedKey, paired); !stored)
        qCInfo(connectionLog).noquote() << "key approval not stored:" << stored.error().message;
}

Result<Done> CarConnection::storeWakes(const WakeLimiter& wakes)
{
    auto bytes = Json::encode(wakes);
    if (!bytes)
        return Unexpected { bytes.error() };
    return m_defaults->setValue(wakeLogKey, *bytes);
}

void CarConnection::setWakes(WakeLimiter wakes)
{
    if (wakes == m_wakes)
        return;
    m_wakes = std::move(wakes);
    emit wakesChanged();
}

#include "moc_CarConnection.cpp"
