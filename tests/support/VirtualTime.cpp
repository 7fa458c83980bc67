/*
 * Runs waiting tasks on simulated time. A waiter parks in m_waiting on its own event until step()
 * or a cancellation removes it and sets that event; until the task resumes it counts in m_woken,
 * which holds back further steps. runUntil() alternates event loop passes with such steps.
 */
#include "VirtualTime.h"

#include "Foundation/AsyncEvent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace TestSupport {

VirtualTime::VirtualTime(Date start)
    : m_now(start)
{
}

VirtualTime::~VirtualTime() = default;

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
    std::weak_ptr<bool> alive = m_alive;
    // A cancelled sleeper leaves at once, so it never drags the clock to its wake-up.
    auto registration = cancel.onCancel([this, alive, id, event] {
        // Once step() has taken the waiter, erase() gives 0 and the wake-up is not counted twice;
        // the task then sees the cancellation after resuming.
        if (!alive.expired() && m_waiting.erase(id) == 1) {
            ++m_woken;
            event->set();
        }
    });
    co_await *event;
    if (alive.expired())
        co_return Unexpected { Cancelled {} };
    woke();
    if (cancel.isCancelled())
        co_return Unexpected { Cancelled {} };
    co_return Done {};
}

QCoro::Task<void> VirtualTime::yield()
{
    long id = 0;
    auto event = enqueue(m_now, &id);
    std::weak_ptr<bool> alive = m_alive;
    co_await *event;
    if (!alive.expired())
        woke();
}

std::shared_ptr<AsyncEvent> VirtualTime::enqueue(Date at, long* id)
{
    *id = m_nextId++;
    auto event = std::make_shared<AsyncEvent>();
    m_waiting.emplace(*id, Waiter { at, event });
    return event;
}

bool VirtualTime::step()
{
    // The woken task may ask for an earlier wake-up: woken at 5 and sleeping 1, it must go before
    // a waiter at 9.
    if (m_woken > 0)
        return true;
    if (m_waiting.empty())
        return false;
    // The earliest wake-up; among equals the one that waited first.
    auto earliest = std::min_element(
        m_waiting.begin(), m_waiting.end(), [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    // After a jump() past the wake-up time must not run back: a waiter at 105 leaves a clock at
    // 200 unchanged.
    m_now = std::max(m_now, earliest->second.at);
    auto event = earliest->second.event;
    m_waiting.erase(earliest);
    ++m_woken;
    event->set();
    return true;
}

bool VirtualTime::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done())
            break;
        // Real time is spent only when no task waits on this clock or has yet to resume.
        if (!step())
            QThread::msleep(1);
    }
    return done();
}

bool VirtualTime::settle(std::chrono::milliseconds timeout)
{
    return runUntil([this] { return pending() == 0; }, timeout);
}

} // namespace TestSupport
