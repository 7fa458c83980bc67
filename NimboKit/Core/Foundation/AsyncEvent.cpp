/*
 * The mutex guards the flag and the waiter list together, and resumption happens after it is
 * released, through the application's event queue if there is one.
 */
#include "AsyncEvent.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {
void resumeLater(std::coroutine_handle<> waiter)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    else
        waiter.resume();
}
} // namespace

void AsyncEvent::set()
{
    std::vector<std::coroutine_handle<>> waiters;
    {
        std::lock_guard lock(m_mutex);
        if (m_set)
            return;
        m_set = true;
        waiters.swap(m_waiters);
    }
    for (auto waiter : waiters)
        resumeLater(waiter);
}

bool AsyncEvent::isSet() const
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool AsyncEvent::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    // set() may have run since await_ready(). Returning false then continues the coroutine at
    // once; queued now, it would never be resumed.
    std::lock_guard lock(event.m_mutex);
    if (event.m_set)
        return false;
    event.m_waiters.push_back(waiter);
    return true;
}
