#pragma once

#include "TestSupport.h"

#include <QCoroTask>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace TestSupport {

namespace detail {
struct Outcome {
    bool done = false;
    std::exception_ptr thrown;
};

template<class T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> value, std::shared_ptr<Outcome> outcome)
{
    try {
        value->emplace(co_await task);
    } catch (...) {
        outcome->thrown = std::current_exception();
    }
    outcome->done = true;
}

// Runs the event loop until the outcome is in; `step` may make progress when the loop
// is idle (a virtual clock stepping forward) and says whether it did.
inline void runUntilDone(const Outcome& outcome, std::chrono::milliseconds timeout, const std::function<bool()>& step)
{
    QDeadlineTimer deadline(timeout);
    while (!outcome.done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (outcome.done)
            break;
        if (!step || !step())
            QThread::msleep(1);
    }
}

inline QCoro::Task<void> keepVoid(QCoro::Task<void> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await task;
    } catch (...) {
        outcome->thrown = std::current_exception();
    }
    outcome->done = true;
}
} // namespace detail

// Runs a task on the event loop to its end and gives its value: nothing when it did
// not end within the timeout, and what it threw is thrown again here. Assert on the
// value afterwards: QVERIFY inside a coroutine returns from the coroutine, not the test.
template<class T>
std::optional<T> finish(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10),
    const std::function<bool()>& step = {})
{
    auto value = std::make_shared<std::optional<T>>();
    auto outcome = std::make_shared<detail::Outcome>();
    auto runner = detail::keep(std::move(task), value, outcome);
    detail::runUntilDone(*outcome, timeout, step);
    if (outcome->thrown)
        std::rethrow_exception(outcome->thrown);
    return std::move(*value);
}

// The same for a task without a value: whether it ended within the timeout.
inline bool finish(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(10),
    const std::function<bool()>& step = {})
{
    auto outcome = std::make_shared<detail::Outcome>();
    auto runner = detail::keepVoid(std::move(task), outcome);
    detail::runUntilDone(*outcome, timeout, step);
    if (outcome->thrown)
        std::rethrow_exception(outcome->thrown);
    return outcome->done;
}

} // namespace TestSupport
