#pragma once

#include "Foundation/Cancellation.h"
#include "Foundation/Result.h"

#include <QCoroTask>

#include <functional>

// The failure of a wait, or of any awaited work, whose task was cancelled.
struct Cancelled {
    friend bool operator==(Cancelled, Cancelled) = default;
};

using SleepResult = Result<Done, Cancelled>;

// The injected way to wait: stateful objects take one, so tests run on virtual time.
// Fails with Cancelled as soon as the token is cancelled, without waiting out the rest.
using Sleep = std::function<QCoro::Task<SleepResult>(double seconds, CancellationToken cancel)>;

// Waits on the event loop's timers. Negative and NaN waits count as zero.
QCoro::Task<SleepResult> sleepFor(double seconds, CancellationToken cancel);
