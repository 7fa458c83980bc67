#pragma once

#include <functional>
#include <memory>

// Cooperative cancellation. QCoro 0.8 cannot cancel a coroutine, so whoever starts one
// keeps a CancellationSource and hands its token down; everything that waits (a sleep,
// an HTTP reply, a live socket) observes the token and ends early, and every coroutine
// checks isCancelled() after each co_await so that a superseded task never writes state.
//
// Tokens are cheap copies of one shared state. cancel() may be called from any thread;
// the callbacks run on the thread that cancels, so a callback that touches a QObject of
// another thread must post to it.

class CancellationToken;
struct CancellationState;

// Undoes an onCancel registration when destroyed or reset, so a callback never outlives
// the wait it belongs to.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&&) noexcept = default;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<CancellationState> state, int id)
        : m_state(std::move(state))
        , m_id(id)
    {
    }
    std::shared_ptr<CancellationState> m_state;
    int m_id = 0;
};

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;

    bool isCancelled() const;
    // Calls f once when the token is cancelled; at once when it already is. Keep the
    // registration for as long as f may run.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> f) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<CancellationState> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<CancellationState> m_state;
};

// Owns the right to cancel. Each new piece of work gets a new source; cancelling is final.
class CancellationSource {
public:
    CancellationSource();

    CancellationToken token() const { return CancellationToken(m_state); }
    bool isCancelled() const;
    void cancel();

private:
    std::shared_ptr<CancellationState> m_state;
};
