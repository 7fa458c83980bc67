#include "Host/Host.h"

#include "CarConnection/CarConnection.h"
#include "CarStore/CarStore.h"
#include "Foundation/ReadingTime.h"
#include "Foundation/SettingsStore.h"
#include "Host/Log.h"
#include "ReadingsLog/LogRow.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Records/CarLink.h"

#include <QCoroSignal>
#include <QDateTime>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(hostLog, "nimbo.host", QtWarningMsg)

namespace {
double defaultRandom()
{
    static std::mt19937_64 engine { std::random_device {}() };
    return std::uniform_real_distribution<double>(0, 1)(engine);
}
} // namespace

Host::Host(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.random)
        m_options.random = defaultRandom;
    if (!m_options.openURL)
        m_options.openURL = [](const QUrl&) {};
    m_log = std::make_unique<ReadingsLog>(m_options.readingsPath, m_options.now);
    connect(m_log.get(), &ReadingsLog::writeProblemChanged, this, &Host::writeProblemChanged);
    m_connection = std::make_unique<CarConnection>(
        m_options.link, m_options.defaults, m_options.now, m_options.sleep, m_options.random, m_options.openURL);
    m_connection->onRead = [this](const VehicleRead& read) { take(read); };
    m_connection->awaitsKeyApproval = true;
    connect(m_connection.get(), &CarConnection::statsChanged, this, &Host::saveSnapshot);
    connect(m_connection.get(), &CarConnection::carStateChanged, this, &Host::saveSnapshot);
    connect(m_connection.get(), &CarConnection::phaseChanged, this, &Host::followPhase);
    if (m_options.service) {
        m_store = std::make_unique<CarStore>(m_options.service, m_options.now);
        m_store->onVehicle = [this](const VehicleRead& read) {
            // In stream order: every reading buffered before this one has arrived too.
            if (m_complete && read.fetchedAt)
                noteComplete(Date::fromUnixMillis(*read.fetchedAt));
            apply(read);
        };
        m_store->onConnected = [this] { fillGap(); };
        connect(m_store.get(), &CarStore::liveLinkChanged, this, &Host::followLiveLink);
    }

    if (m_options.followNetwork)
        m_options.followNetwork(this, [this](bool online) { m_connection->networkChanged(online); });
}

Host::~Host()
{
    stop();
    m_connection->onRead = nullptr;
}

QCoro::Task<void> Host::start()
{
    m_running.cancel();
    m_running = CancellationSource();
    co_await run(QPointer<Host>(this), m_running.token());
}

void Host::stop()
{
    m_running.cancel();
    m_retryTimer.cancel();
    if (m_store) {
        m_store->stop();
    }
    m_log->flush();
}

QString Host::writeProblem() const
{
    const QString logProblem = m_log->writeProblem();
    return logProblem.isEmpty() ? m_snapshotProblem : logProblem;
}

void Host::setHome(std::optional<Coord> home)
{
    if (home == m_options.home)
        return;
    m_options.home = home;
    emit homeChanged();
}

void Host::apply(const VehicleRead& read)
{
    m_connection->apply(read);
}

QCoro::Task<void> Host::backfill()
{
    const QPointer<Host> self(this);
    const CancellationToken cancel = m_running.token();
    // It asks from the log's newest row: the file's rows must be in.
    if (m_log->isLoading())
        co_await qCoro(m_log.get(), &ReadingsLog::loaded);
    if (!self || cancel.isCancelled())
        co_return;
    co_await fill(self, cancel, self->logEnd());
}

Date Host::logEnd() const
{
    return m_log->lastAt().value_or(Date::fromUnixSeconds(0));
}

void Host::noteComplete(Date upTo)
{
    // A time ahead of all reason must not become where the next back-fill asks from (the
    // start of time, for an empty log, is fine).
    if (!(upTo <= m_options.now() + ReadingTime::aheadAllowance))
        return;
    if (!m_complete || *m_complete < upTo)
        m_complete = upTo;
}

void Host::serverAnswered()
{
    // Nothing else moves these phases on: the network may never have changed, and the
    // owner should not have to ask again once the server takes the token again.
    const ConnectionPhase& phase = m_connection->phase();
    const auto* failed = phase.as<ConnectionPhase::Failed>();
    const bool serverProblem = failed
        && (failed->problem.fix.kind == FixAction::Kind::allowThisMac
            || failed->problem.fix.kind == FixAction::Kind::retry);
    if (phase.kind() == ConnectionPhase::Case::offline)
        m_connection->networkChanged(true);
    else if (serverProblem)
        m_connection->start();
}

void Host::followLiveLink()
{
    using State = LiveLink::State;
    const State was = std::exchange(m_liveState, m_store->liveLink().state);
    if (m_liveState == was)
        return;
    if (m_liveState == State::connected && (was == State::lost || was == State::refused)) {
        qCInfo(hostLog) << "live stream connected again; checking the connection";
        serverAnswered();
    }
    if (m_liveState == State::refused) {
        // The token is refused everywhere, not only on the stream: the phase says so now,
        // at the check's first question, before any read of the car.
        const auto* failed = m_connection->phase().as<ConnectionPhase::Failed>();
        if (!failed || failed->problem.fix.kind != FixAction::Kind::allowThisMac)
            m_connection->start();
    }
}

void Host::fillGap()
{
    std::optional<Date> since = m_complete;
    if (m_retryFrom && (!since || *m_retryFrom < *since))
        since = m_retryFrom;
    // Before the first back-fill has answered there is nothing to fill in yet.
    if (since)
        fill(QPointer<Host>(this), m_running.token(), *since);
}

QCoro::Task<void> Host::run(QPointer<Host> self, CancellationToken cancel)
{
    co_await self->backfill();
    if (!self || cancel.isCancelled())
        co_return;
    if (self->m_store)
        self->m_store->start();
    co_await self->m_connection->start();
}

QCoro::Task<void> Host::fill(QPointer<Host> self, CancellationToken cancel, Date since)
{
    // Never from the future: the server would have nothing to send until then.
    since = std::min(since, self->m_options.now());
    std::shared_ptr<CarLink> link = self->m_options.link;
    LinkResult<std::vector<BufferedReading>> buffered = co_await link->readings(since, cancel);
    if (!self || cancel.isCancelled())
        co_return;
    if (buffered) {
        std::vector<LogRow> rows;
        rows.reserve(buffered->size());
        Date newest = since;
        for (const BufferedReading& r : *buffered) {
            const VehicleRead read { CarState::unknown, std::nullopt, r.at, r.data };
            if (std::optional<LogRow> row = LogRow::from(read, self->m_options.home))
                rows.push_back(*row);
            if (const Date at = Date::fromUnixMillis(r.at); ReadingTime::plausible(at, self->m_options.now()))
                newest = std::max(newest, at);
        }
        qCInfo(hostLog).noquote()
            << "back-fill since"
            << QDateTime::fromMSecsSinceEpoch(qint64(since.unixMillis()), Qt::UTC).toString(Qt::ISODate) << "brought"
            << buffered->size() << "readings," << rows.size() << "rows";
        self->appendRows(rows);
        self->noteComplete(newest);
        if (self->m_retryFrom && !(*self->m_retryFrom < since))
            self->m_retryFrom.reset();
        emit self->backfilled(static_cast<int>(buffered->size()));
        co_return;
    }
    if (!self->m_retryFrom || since < *self->m_retryFrom) {
        // Asked again from here at the next connection of the live stream.
        self->m_retryFrom = since;
    }
    qCInfo(hostLog).noquote() << "back-fill failed:" << buffered.error().message();
    emit self->backfillFailed(buffered.error().message());
}

void Host::take(const VehicleRead& read)
{
    if (const std::optional<LogRow> row = LogRow::from(read, m_options.home))
        appendRows(std::span<const LogRow>(&*row, 1));
}

int Host::appendRows(std::span<const LogRow> rows)
{
    // The log skips rows whose time it holds already; count what it really took.
    const int added = m_log->append(rows);
    m_rowsTaken += added;
    if (added > 0)
        emit rowsAppended(added);
    return added;
}

void Host::saveSnapshot()
{
    const std::optional<CarStats>& stats = m_connection->stats();
    if (!stats)
        return;
    WidgetSnapshot next = WidgetSnapshot::from(*stats, m_connection->carState());
    if (m_snapshot == next)
        return;
    // A snapshot that could not be shared is not taken as saved: the next change tries again.
    const Result<Done> saved = next.save(*m_options.shared);
    const QString problem = saved ? QString() : saved.error().message;
    if (!saved)
        qCInfo(hostLog).noquote() << "widget snapshot not saved:" << problem;
    if (problem != m_snapshotProblem) {
        const QString before = writeProblem();
        m_snapshotProblem = problem;
        if (writeProblem() != before)
            emit writeProblemChanged();
    }
    if (!saved)
        return;
    m_snapshot = std::move(next);
    emit snapshotSaved();
}

void Host::followPhase()
{
    const ConnectionPhase& phase = m_connection->phase();
    const auto* failed = phase.as<ConnectionPhase::Failed>();
    if (!failed || failed->problem.fix.kind != FixAction::Kind::retryAt) {
        // A check under way has not answered yet; any other phase ends the streak.
        if (phase.kind() != ConnectionPhase::Case::checking)
            m_unavailableStreak = 0;
        m_retryTimer.cancel();
        return;
    }
    // The car maker is down. Each status check costs the owner a fresh read, so checks
    // come further and further apart while it stays down, and never before the time the
    // server named.
    const double named = failed->problem.fix.date - m_options.now();
    const double grown = unavailableBackoff.delay(m_unavailableStreak++, m_options.random());
    const double wait = std::max({ CarConnection::minimumRetryWait, named, grown });
    qCInfo(hostLog) << "the car maker is down; status check" << m_unavailableStreak << "in" << std::min(wait, 86400.0)
                    << "s";
    m_retryTimer.cancel();
    m_retryTimer = CancellationSource();
    retryLater(QPointer<Host>(this), std::min(wait, 86400.0), m_retryTimer.token());
}

QCoro::Task<void> Host::retryLater(QPointer<Host> self, double wait, CancellationToken cancel)
{
    const Sleep sleep = self->m_options.sleep;
    const auto slept = co_await sleep(wait, cancel);
    if (!slept.ok() || cancel.isCancelled() || !self)
        co_return;
    const auto* failed = self->m_connection->phase().as<ConnectionPhase::Failed>();
    if (failed && failed->problem.fix.kind == FixAction::Kind::retryAt) {
        const FixAction fix = failed->problem.fix;
        co_await self->m_connection->perform(fix);
    }
}

#include "moc_Host.cpp"
