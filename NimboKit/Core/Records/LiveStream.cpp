#include "LiveStream.h"

#include "Foundation/AsyncEvent.h"
#include "Records/LiveMessage.h"

#include <deque>

// Everything runs on the main thread: the producer pushes from signal handlers, the
// consumer awaits in a coroutine, and waiters resume through the event loop.
struct LiveStreamDetail::Channel {
    std::deque<LiveMessage> queue;
    bool finished = false;
    int connections = 0;
    LiveLink link;
    std::function<void()> linkChanged;
    CancellationSource stop;
    // Set when a message arrives or the stream ends; replaced for every wait.
    std::shared_ptr<AsyncEvent> arrival;

    void setLink(LiveLink::State state, QString reason = {})
    {
        if (finished || (link.state == state && link.reason == reason))
            return;
        link = { state, std::move(reason), {} };
        if (linkChanged)
            linkChanged();
    }

    void wake()
    {
        if (arrival) {
            arrival->set();
            arrival.reset();
        }
    }
};

void LiveFeed::yield(LiveMessage message) const
{
    if (!m_channel || m_channel->finished)
        return;
    m_channel->queue.push_back(std::move(message));
    m_channel->wake();
}

void LiveFeed::finish() const
{
    if (!m_channel)
        return;
    m_channel->finished = true;
    m_channel->wake();
}

void LiveFeed::connected() const
{
    if (!m_channel)
        return;
    ++m_channel->connections;
    m_channel->setLink(LiveLink::State::connected);
}

void LiveFeed::lost() const
{
    if (m_channel)
        m_channel->setLink(LiveLink::State::lost);
}

void LiveFeed::refused(QString reason) const
{
    if (m_channel)
        m_channel->setLink(LiveLink::State::refused, std::move(reason));
}

int LiveFeed::connections() const
{
    return m_channel ? m_channel->connections : 0;
}

CancellationToken LiveFeed::stopped() const
{
    return m_channel ? m_channel->stop.token() : CancellationToken {};
}

bool LiveFeed::isStopped() const
{
    return m_channel && m_channel->stop.isCancelled();
}

std::pair<LiveStream, LiveFeed> LiveStream::make()
{
    auto channel = std::make_shared<LiveStreamDetail::Channel>();
    return { LiveStream(channel), LiveFeed(channel) };
}

LiveStream::LiveStream(std::shared_ptr<LiveStreamDetail::Channel> channel)
    : m_channel(std::move(channel))
{
}

LiveStream::LiveStream(LiveStream&&) noexcept = default;

LiveStream& LiveStream::operator=(LiveStream&& other) noexcept
{
    if (this != &other) {
        stop();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

LiveStream::~LiveStream()
{
    stop();
}

void LiveStream::stop()
{
    if (!m_channel)
        return;
    m_channel->queue.clear();
    m_channel->finished = true;
    m_channel->linkChanged = nullptr;
    m_channel->wake();
    m_channel->stop.cancel();
}

bool LiveStream::isFinished() const
{
    return !m_channel || (m_channel->finished && m_channel->queue.empty());
}

std::size_t LiveStream::pending() const
{
    return m_channel ? m_channel->queue.size() : 0;
}

int LiveStream::connections() const
{
    return m_channel ? m_channel->connections : 0;
}

LiveLink LiveStream::link() const
{
    return m_channel ? m_channel->link : LiveLink {};
}

void LiveStream::onLinkChanged(std::function<void()> changed)
{
    if (m_channel)
        m_channel->linkChanged = std::move(changed);
}

namespace {
// A free function holding the channel, so that a stream moved or destroyed while its
// consumer waits leaves nothing dangling.
QCoro::Task<std::optional<LiveMessage>> nextFrom(
    std::shared_ptr<LiveStreamDetail::Channel> channel, CancellationToken cancel)
{
    while (channel) {
        if (!channel->queue.empty()) {
            LiveMessage message = std::move(channel->queue.front());
            channel->queue.pop_front();
            co_return message;
        }
        if (channel->finished || cancel.isCancelled())
            co_return std::nullopt;
        auto arrival = std::make_shared<AsyncEvent>();
        channel->arrival = arrival;
        auto registration = cancel.onCancel([arrival] { arrival->set(); });
        co_await *arrival;
        if (cancel.isCancelled())
            co_return std::nullopt;
    }
    co_return std::nullopt;
}
} // namespace

QCoro::Task<std::optional<LiveMessage>> LiveStream::next(CancellationToken cancel)
{
    return nextFrom(m_channel, std::move(cancel));
}
