#pragma once

#include "Foundation/AsyncEvent.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Work on outside bytes large enough to hold up the main thread (decoding a big answer or
// frame) runs on a pool of its own, not Qt's global one: Qt's raster painting splits its
// fills across the global pool and waits for them. What the work gives comes back on the
// main thread.

QThreadPool* offMainThreadPool();

// Runs work on the pool, then done with its result on the main thread.
template<class R> void offMainThread(std::function<R()> work, std::function<void(R)> done)
{
    offMainThreadPool()->start([work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<R>(work());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done), result] { done(std::move(*result)); },
            Qt::QueuedConnection);
    });
}

// The same for a coroutine, which resumes on the main thread with the result.
template<class R> QCoro::Task<R> offMainThread(std::function<R()> work)
{
    auto finished = std::make_shared<AsyncEvent>();
    auto result = std::make_shared<std::optional<R>>();
    offMainThreadPool()->start([work = std::move(work), finished, result] {
        result->emplace(work());
        finished->set();
    });
    co_await *finished;
    co_return std::move(**result);
}
