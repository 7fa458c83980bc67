#include "CarStore.h"

#include "CarStore/Log.h"
#include "Records/CarService.h"
#include "Records/LiveMessage.h"
#include "Records/Policy.h"

#include <QUuid>

#include <algorithm>

Q_LOGGING_CATEGORY(storeLog, "nimbo.store", QtWarningMsg)

namespace {
const QString failedMessage = QStringLiteral("The car didn't take it. Try again in a minute.");

template<class... F> struct Overloaded : F... {
    using F::operator()...;
};
template<class... F> Overloaded(F...) -> Overloaded<F...>;
} // namespace

CarStore::CarStore(std::shared_ptr<CarService> service, Clock now, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_now(std::move(now))
{
}

CarStore::~CarStore()
{
    if (m_live)
        m_live->cancel();
}

Mood CarStore::mood() const
{
    return m_snapshot ? m_snapshot->mood : Mood::asleep;
}

std::vector<CommandRecord> CarStore::pendingConfirm() const
{
    std::vector<CommandRecord> out;
    for (const auto& [id, record] : m_commands)
        if (record.state == CommandState::awaiting_confirm)
            out.push_back(record);
    std::stable_sort(out.begin(), out.end(),
        [](const CommandRecord& a, const CommandRecord& b) { return a.createdAt < b.createdAt; });
    return out;
}

std::optional<CommandRecord> CarStore::inUndoWindow() const
{
    const double nowMillis = m_now().unixSeconds() * 1000;
    const CommandRecord* best = nullptr;
    for (const auto& [id, record] : m_commands) {
        if (record.state != CommandState::scheduled || !record.sendAt || *record.sendAt <= nowMillis)
            continue;
        if (!best || record.createdAt > best->createdAt)
            best = &record;
    }
    return best ? std::optional<CommandRecord>(*best) : std::nullopt;
}

void CarStore::start()
{
    if (m_live)
        return;
    m_live.emplace();
    emit streamingChanged();
    // Detached: the task ends by itself once stop() cancels its token or the store goes.
    runLive(QPointer<CarStore>(this), m_service, m_live->token());
}

void CarStore::stop()
{
    if (!m_live)
        return;
    m_live->cancel();
    m_live.reset();
    emit streamingChanged();
    setLiveLink({});
}

void CarStore::setLiveLink(LiveLink link)
{
    link.since = link.state == m_liveLink.state ? m_liveLink.since : m_now();
    if (link == m_liveLink)
        return;
    m_liveLink = std::move(link);
    emit liveLinkChanged();
}

QCoro::Task<void> CarStore::runLive(
    QPointer<CarStore> store, std::shared_ptr<CarService> service, CancellationToken cancel)
{
    if (!store || cancel.isCancelled())
        co_return;
    co_await store->refreshUnless(cancel);
    if (!store || cancel.isCancelled())
        co_return;
    LiveStream stream = service->live();
    // The stream outlives no callback: stopping or destroying it drops this.
    stream.onLinkChanged([store, live = &stream] {
        if (store)
            store->setLiveLink(live->link());
    });
    int connections = 0;
    while (true) {
        std::optional<LiveMessage> message = co_await stream.next(cancel);
        if (!message || !store || cancel.isCancelled()) {
            qCInfo(storeLog) << "live stream ended";
            co_return;
        }
        if (stream.connections() != connections) {
            connections = stream.connections();
            qCInfo(storeLog) << "live stream connection" << connections;
            if (store->onConnected)
                store->onConnected();
            if (!store || cancel.isCancelled())
                co_return;
        }
        store->apply(*message);
        if (store && store->onMessage)
            store->onMessage(*message);
    }
}

template<class Answer> bool CarStore::failed(const Answer& answer)
{
    if (answer)
        return false;
    setLastError(answer.error().message());
    return true;
}

QCoro::Task<void> CarStore::refresh()
{
    return refreshUnless({});
}

QCoro::Task<void> CarStore::refreshUnless(CancellationToken cancel)
{
    QPointer<CarStore> self(this);
    auto service = m_service;
    auto snapshot = co_await service->snapshot(cancel);
    if (!self || cancel.isCancelled() || failed(snapshot))
        co_return;
    applySnapshot(*snapshot);
    auto plan = co_await service->currentPlan(cancel);
    if (!self || cancel.isCancelled() || failed(plan))
        co_return;
    setPlan(*plan);
    setLastError(std::nullopt);
}

void CarStore::apply(const LiveMessage& message)
{
    std::visit(Overloaded {
                   [this](const Snapshot& snapshot) { applySnapshot(snapshot); },
                   [this](const CommandRecord& record) { applyRecord(record, true); },
                   [this](const GuardianAlert& alert) {
                       const bool known = std::any_of(m_alerts.begin(), m_alerts.end(),
                           [&](const GuardianAlert& a) { return a.key == alert.key; });
                       if (known)
                           return;
                       m_alerts.insert(m_alerts.begin(), alert);
                       emit alertsChanged();
                       if (onAlert)
                           onAlert(alert);
                   },
                   [this](const Plan& plan) { setPlan(plan); },
                   [this](const VehicleRead& read) {
                       if (onVehicle)
                           onVehicle(read);
                   },
               },
        message.payload);
}

QString CarStore::newIdempotencyKey()
{
    return QStringLiteral("mac:") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QCoro::Task<std::optional<CommandRecord>> CarStore::send(QString command, Params params, QString reason)
{
    if (!Policy::evaluate(command, Origin::manual).allowed()) {
        setLastError(QStringLiteral("Nimbo never sends ") + CommandRecord::title(command).toLower() + u'.');
        co_return std::nullopt;
    }
    QPointer<CarStore> self(this);
    auto service = m_service;
    setBusy(true);
    auto answer = co_await service->send(command, std::move(params), reason, newIdempotencyKey());
    if (!answer) {
        if (self) {
            setLastError(answer.error().message());
            setBusy(false);
        }
        co_return std::nullopt;
    }
    if (self) {
        const CommandRecord& record = *answer;
        applyRecord(record);
        if (record.state == CommandState::failed)
            setLastError(failedMessage);
        else if (record.state == CommandState::refused)
            setLastError(QStringLiteral("Refused: ") + record.refusal.value_or(QStringLiteral("policy")));
        setBusy(false);
    }
    co_return *answer;
}

QCoro::Task<void> CarStore::confirm(CommandRecord record)
{
    return decide(&CarService::confirm, record.id);
}

QCoro::Task<void> CarStore::decline(CommandRecord record)
{
    return decide(&CarService::decline, record.id);
}

QCoro::Task<void> CarStore::undo(CommandRecord record)
{
    return decide(&CarService::undo, record.id);
}

QCoro::Task<void> CarStore::decide(Decision call, QString id)
{
    QPointer<CarStore> self(this);
    auto service = m_service;
    auto answer = co_await ((*service).*call)(std::move(id), {});
    if (self && !failed(answer))
        applyRecord(*answer);
}

QCoro::Task<void> CarStore::proposePlan(PlanInputs inputs)
{
    QPointer<CarStore> self(this);
    auto service = m_service;
    auto answer = co_await service->proposePlan(std::move(inputs));
    if (self && !failed(answer))
        setPlan(*answer);
}

QCoro::Task<void> CarStore::approvePlan()
{
    if (!m_plan)
        co_return;
    QPointer<CarStore> self(this);
    auto service = m_service;
    auto answer = co_await service->approvePlan(m_plan->id);
    if (self && !failed(answer))
        setPlan(*answer);
}

QCoro::Task<std::optional<AskResult>> CarStore::ask(QString question)
{
    QPointer<CarStore> self(this);
    auto service = m_service;
    auto answer = co_await service->ask(std::move(question));
    if (!answer) {
        if (self)
            setLastError(answer.error().message());
        co_return std::nullopt;
    }
    if (self)
        for (const CommandRecord& card : answer->cards)
            applyRecord(card);
    co_return *answer;
}

void CarStore::dismiss(const GuardianAlert& alert)
{
    const QString key = alert.key; // the argument may be one of our own alerts
    std::erase_if(m_alerts, [&](const GuardianAlert& a) { return a.key == key; });
    emit alertsChanged();
}

void CarStore::clearError()
{
    setLastError(std::nullopt);
}

namespace {
// Where a command stands in its life. Records only move forward, so a record whose state
// comes earlier than the one held is old news: an answer that the live stream overtook,
// or a snapshot fetched before the change.
int stage(CommandState state)
{
    switch (state) {
    case CommandState::awaiting_confirm:
        return 0;
    case CommandState::scheduled:
        return 1;
    case CommandState::sending:
        return 2;
    case CommandState::refused:
    case CommandState::sent:
    case CommandState::failed:
    case CommandState::cancelled:
    case CommandState::undone:
        return 3;
    }
    return 3;
}

bool isOlder(const CommandRecord& record, const CarStore::CommandMap& held)
{
    const auto it = held.find(record.id);
    return it != held.end() && stage(record.state) < stage(it->second.state);
}
} // namespace

void CarStore::applyRecord(const CommandRecord& record, bool notifyAlways)
{
    if (isOlder(record, m_commands))
        return;
    auto it = m_commands.find(record.id);
    const bool wasSent = it != m_commands.end() && it->second.state == CommandState::sent;
    const bool changed = it == m_commands.end() || !(it->second == record);
    m_commands.insert_or_assign(record.id, record);
    if (changed || notifyAlways)
        emit commandsChanged();
    if (record.state == CommandState::sent && !wasSent) {
        ++m_pulse;
        emit pulseChanged();
    }
}

void CarStore::applySnapshot(const Snapshot& snapshot)
{
    m_snapshot = snapshot;
    emit snapshotChanged();
    // Every frame repeats the pending list: only a record that moved on is news.
    bool changed = false;
    for (const CommandRecord& record : snapshot.pending) {
        if (isOlder(record, m_commands))
            continue;
        const auto it = m_commands.find(record.id);
        changed = changed || it == m_commands.end() || !(it->second == record);
        m_commands.insert_or_assign(record.id, record);
    }
    if (changed)
        emit commandsChanged();
    if (onSnapshot)
        onSnapshot(snapshot);
}

void CarStore::setPlan(std::optional<Plan> plan)
{
    if (m_plan == plan)
        return;
    m_plan = std::move(plan);
    emit planChanged();
}

void CarStore::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    if (error)
        qCInfo(storeLog).noquote() << "failed:" << *error;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

void CarStore::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

#include "moc_CarStore.cpp"
