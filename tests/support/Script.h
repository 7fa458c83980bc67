#pragma once

#include "Records/LinkFailure.h"
#include "Foundation/AsyncEvent.h"
#include "Foundation/Cancellation.h"
#include "VirtualTime.h"

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>

// Scripted answers for the fakes of the server's interfaces (FakeCarLink,
// FakeCarService): a test queues what each call answers, call by call.
namespace TestSupport {

// One scripted answer.
template<class T> struct Answer {
    LinkResult<T> result;
    // Runs when the call arrives, before it answers (to move a clock, say).
    std::function<void()> onCall;
    // When set, the call waits until the gate is set.
    std::shared_ptr<AsyncEvent> gate;
    // A held call normally gives up with Cancelled when its caller's token is
    // cancelled; with this set it answers anyway once the gate opens, like a server
    // reply that was already on its way.
    bool ignoresCancel = false;
};

// Answers of one operation: the queued ones in order, then `otherwise` for good.
template<class T> struct Script {
    std::deque<Answer<T>> queued;
    LinkResult<T> otherwise;

    explicit Script(LinkResult<T> fallback)
        : otherwise(std::move(fallback))
    {
    }
    Script& then(LinkResult<T> result)
    {
        queued.push_back(Answer<T> { std::move(result) });
        return *this;
    }
    Script& then(Answer<T> answer)
    {
        queued.push_back(std::move(answer));
        return *this;
    }
    Answer<T> next()
    {
        if (queued.empty())
            return Answer<T> { otherwise };
        Answer<T> answer = std::move(queued.front());
        queued.pop_front();
        return answer;
    }
};

// Gives the scripted answer the way a real server call would: asynchronously (through
// the virtual time, when given one, so answers and sleepers interleave in order),
// observing the caller's token while the answer is held, never throwing.
template<class T>
QCoro::Task<LinkResult<T>> answerLater(Answer<T> scripted, CancellationToken cancel, VirtualTime* time)
{
    if (scripted.onCall)
        scripted.onCall();
    if (time)
        co_await time->yield();
    if (scripted.gate) {
        CancellationRegistration registration;
        if (!scripted.ignoresCancel)
            registration = cancel.onCancel([gate = scripted.gate] { gate->set(); });
        co_await *scripted.gate;
        if (!scripted.ignoresCancel && cancel.isCancelled())
            co_return Unexpected { LinkFailure { Cancelled {} } };
    }
    co_return std::move(scripted.result);
}

} // namespace TestSupport
