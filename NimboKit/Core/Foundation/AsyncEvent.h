#pragma once

#include <coroutine>
#include <memory>
#include <mutex>
#include <vector>

// A one-shot event that coroutines co_await: the bridge from callbacks (a timer, a
// network reply, a cancellation) to a waiting coroutine. set() resumes every waiter on
// the main thread's event loop, never inside set() itself, so whoever sets the event
// never runs another coroutine's code in the middle of its own work.
//
// Keep the event alive while someone waits on it (hold it in a shared_ptr when a
// callback sets it).
class AsyncEvent {
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    void set();
    bool isSet() const;

    struct Awaiter {
        AsyncEvent& event;
        bool await_ready() const { return event.isSet(); }
        bool await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept { }
    };
    Awaiter operator co_await() { return Awaiter { *this }; }

private:
    mutable std::mutex m_mutex;
    bool m_set = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};
