#pragma once

#include "Foundation/Date.h"
#include "Foundation/Sleep.h"

#include <QObject>

#include <map>
#include <memory>
#include <vector>

class AsyncEvent;

namespace TestSupport {

// A clock whose time moves only when a sleeper waits: whenever the event loop has
// nothing else to do, time jumps to the earliest pending wake-up and that sleeper goes
// on. Flows with deadlines of minutes run in milliseconds, and two tasks that sleep at
// once still wake in the right order.
class VirtualTime {
public:
    explicit VirtualTime(Date start = Date { 700000000.0 });

    Date now() const { return m_now; }
    // Moves the clock at once without waking anyone: a clock that jumps.
    void jump(double seconds) { m_now = m_now + seconds; }

    Clock clock();
    Sleep sleeper();

    // Every wait asked for, in seconds, in the order asked.
    std::vector<double> sleeps;
    // Sleepers still waiting.
    int pending() const { return static_cast<int>(m_waiting.size()); }

    QCoro::Task<SleepResult> sleep(double seconds, CancellationToken cancel);
    // Lets everything already due run first, without time passing: how fakes answer
    // asynchronously, in order with the sleepers.
    QCoro::Task<void> yield();

private:
    void scheduleTick();
    void tick();
    void advance();
    std::shared_ptr<AsyncEvent> enqueue(Date at, long* id);

    struct Waiter {
        Date at;
        std::shared_ptr<AsyncEvent> event;
    };
    Date m_now;
    long m_nextId = 0;
    bool m_tickPending = false;
    std::map<long, Waiter> m_waiting;
    QObject m_context; // ends the queued ticks with the clock
};

} // namespace TestSupport
