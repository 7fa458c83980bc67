#include "Sleep.h"

#include "Foundation/AsyncEvent.h"

#include <QTimer>

#include <chrono>
#include <cmath>

QCoro::Task<SleepResult> sleepFor(double seconds, CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return Unexpected { Cancelled {} };
    const double ms = std::isfinite(seconds) && seconds > 0 ? std::ceil(seconds * 1000.0) : 0.0;
    auto done = std::make_shared<AsyncEvent>();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [done] { done->set(); });
    // A timer cannot wait longer than about 24 days; nobody here waits that long.
    timer.start(std::chrono::milliseconds(static_cast<qint64>(std::min(ms, 2.0e9))));
    auto registration = cancel.onCancel([done] { done->set(); });
    co_await *done;
    if (cancel.isCancelled())
        co_return Unexpected { Cancelled {} };
    co_return Done {};
}
