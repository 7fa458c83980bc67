#include "VirtualTime.h"

#include "Foundation/AsyncEvent.h"

#include <QTimer>

#include <algorithm>

namespace TestSupport {

VirtualTime::VirtualTime(Date start)
    : m_now(start)
{
}

Clock VirtualTime::clock()
{
    return [this] { return m_now; };
}

Sleep VirtualTime::sleeper()
{
    return [this](double seconds, CancellationToken cancel) { return sleep(seconds, std::move(cancel)); };
}

QCoro::Task<SleepResult> VirtualTime::sleep(double seconds, CancellationToken cancel)
{
    sleeps.push_back(seconds);
    if (cancel.isCancelled())
        co_return Unexpected { Cancelled {} };
    long id = 0;
    auto event = enqueue(m_now + std::max(0.0, seconds), &id);
    // A cancelled sleeper leaves at once, so it never drags the clock to its wake-up.
    auto registration = cancel.onCancel([this, id, event] {
        m_waiting.erase(id);
        event->set();
    });
    co_await *event;
    scheduleTick();
    if (cancel.isCancelled())
        co_return Unexpected { Cancelled {} };
    co_return Done {};
}

QCoro::Task<void> VirtualTime::yield()
{
    long id = 0;
    auto event = enqueue(m_now, &id);
    co_await *event;
    scheduleTick();
}

std::shared_ptr<AsyncEvent> VirtualTime::enqueue(Date at, long* id)
{
    *id = m_nextId++;
    auto event = std::make_shared<AsyncEvent>();
    m_waiting.emplace(*id, Waiter { at, event });
    scheduleTick();
    return event;
}

void VirtualTime::scheduleTick()
{
    if (m_tickPending)
        return;
    m_tickPending = true;
    QTimer::singleShot(0, &m_context, [this] { tick(); });
}

void VirtualTime::tick()
{
    // One more hop through the posted events, so that a task resumed just before this
    // tick (a released gate, a cancellation) runs before time moves.
    QMetaObject::invokeMethod(
        &m_context, [this] { advance(); }, Qt::QueuedConnection);
}

void VirtualTime::advance()
{
    m_tickPending = false;
    if (m_waiting.empty())
        return;
    auto earliest = std::min_element(
        m_waiting.begin(), m_waiting.end(), [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    m_now = std::max(m_now, earliest->second.at);
    auto event = earliest->second.event;
    m_waiting.erase(earliest);
    // The woken task schedules the next tick once it has run up to its next wait.
    event->set();
}

} // namespace TestSupport
