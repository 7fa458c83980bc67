/*
 * A source, its tokens and their registrations work on one shared state. cancel() sets the flag
 * and runs the registered callbacks in order, and resetting or destroying a registration withdraws
 * its callback.
 */
#include "Cancellation.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

struct CancellationState {
    std::atomic<bool> cancelled { false };
    std::mutex mutex;
    // Starts at 1 because 0 marks a registration that holds nothing.
    int nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> callbacks;
};

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept
{
    // Without this test a self-move would withdraw its own callback.
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset()
{
    if (!m_state)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        auto& callbacks = m_state->callbacks;
        // Finds nothing once cancel() has taken the list.
        for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
            if (it->first == m_id) {
                callbacks.erase(it);
                break;
            }
        }
    }
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const
{
    return m_state && m_state->cancelled.load();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> f) const
{
    if (!m_state)
        return {};
    {
        std::lock_guard lock(m_state->mutex);
        // Tested under the lock that cancel() takes, so a callback is either listed in time for
        // cancel() or run below, not lost between the two.
        if (!m_state->cancelled.load()) {
            const int id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(f));
            return CancellationRegistration(m_state, id);
        }
    }
    f();
    return {};
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<CancellationState>())
{
}

bool CancellationSource::isCancelled() const
{
    return m_state->cancelled.load();
}

void CancellationSource::cancel()
{
    std::vector<std::pair<int, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        // Only the first call sees false here, so later calls run no callbacks.
        if (m_state->cancelled.exchange(true))
            return;
        callbacks.swap(m_state->callbacks);
    }
    // Outside the lock: a callback may register or reset other registrations.
    for (auto& [id, f] : callbacks)
        f();
}
