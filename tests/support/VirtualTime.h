#pragma once

#include <QObject>

#include "Foundation/Date.h"
#include "Foundation/Sleep.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class AsyncEvent;

namespace TestSupport {

// A clock that the test drives. Sleepers (and fakes that answer through yield()) wait
// on it; step() lets the earliest of them go on, moving the time to its wake-up. The
// run helpers step only while the event loop has nothing else to do, so flows with
// deadlines of minutes run in milliseconds, tasks sleeping at once wake in time order,
// and time stands still as soon as the awaited task has ended (a pending retry timer
// does not fire behind the test's back).
class VirtualTime {
public:
    explicit VirtualTime(Date start = Date { 700000000.0 });
    ~VirtualTime();

    Date now() const { return m_now; }
    // Moves the clock at once without waking anyone: a clock that jumps.
    void jump(double seconds) { m_now = m_now + seconds; }

    Clock clock();
    Sleep sleeper();

    // Every wait asked for, in seconds, in the order asked.
    std::vector<double> sleeps;
    // Tasks waiting on this clock, or woken and not yet run.
    int pending() const { return static_cast<int>(m_waiting.size()) + m_woken; }

    QCoro::Task<SleepResult> sleep(double seconds, CancellationToken cancel);
    // Lets everything already due run first, without time passing: how fakes answer
    // asynchronously, in order with the sleepers.
    QCoro::Task<void> yield();

    // Wakes the earliest waiter unless a woken one has yet to run; false when nothing
    // waits on the clock.
    bool step();
    // Runs the event loop, stepping the clock whenever it is idle, until done() holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs until nobody waits on the clock any more.
    bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    template<class T> auto run(QCoro::Task<T> task);

private:
    std::shared_ptr<AsyncEvent> enqueue(Date at, long* id);
    void woke() { --m_woken; }

    struct Waiter {
        Date at;
        std::shared_ptr<AsyncEvent> event;
    };
    Date m_now;
    long m_nextId = 0;
    int m_woken = 0;
    std::map<long, Waiter> m_waiting;
    // Lets a task that resumes after the clock is gone leave without touching it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace TestSupport

#include "TaskRunner.h"

namespace TestSupport {
// Runs a task to its end on this clock: the value (or whether a task without one
// ended), as TestSupport::finish gives it.
template<class T> auto VirtualTime::run(QCoro::Task<T> task)
{
    return finish(std::move(task), std::chrono::seconds(10), [this] { return step(); });
}
} // namespace TestSupport
