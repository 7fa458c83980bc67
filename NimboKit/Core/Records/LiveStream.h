#pragma once

#include "Foundation/Cancellation.h"
#include "Foundation/Date.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct LiveMessage;

namespace LiveStreamDetail {
struct Channel;
}

// How a live stream stands with Nimbo's server: part of what the owner sees, apart from
// how the car stands.
struct LiveLink {
    enum class State {
        connecting, // no connection made yet
        connected,
        lost, // a connection failed or broke; trying again
        refused, // the server refused the device token; trying again, further apart
    };
    State state = State::connecting;
    // refused: the server's answer as a finished sentence.
    QString reason;
    // When this state began, by the consumer's clock (the producer has none).
    Date since;

    friend bool operator==(const LiveLink&, const LiveLink&) = default;
};

// The producer's end of a live stream: it pushes messages in arrival order and learns
// from its token when the consumer has stopped listening.
class LiveFeed {
public:
    LiveFeed() = default;

    // Queues a message for the consumer; never blocks and never drops. Ignored once the
    // stream is finished.
    void yield(LiveMessage message) const;
    // Ends the stream: the consumer receives what is queued, then nothing.
    void finish() const;
    // The producer has a connection (again): counted for the consumer, who cannot see
    // reconnections in the messages and may want to fetch what the gap cost it.
    void connected() const;
    // The connection failed or broke, or the server refused the token (`reason`, a sentence).
    void lost() const;
    void refused(QString reason) const;
    // Connections made so far.
    int connections() const;
    // Cancelled as soon as the consumer stops or discards the stream.
    CancellationToken stopped() const;
    bool isStopped() const;

private:
    friend class LiveStream;
    explicit LiveFeed(std::shared_ptr<LiveStreamDetail::Channel> channel)
        : m_channel(std::move(channel))
    {
    }
    std::shared_ptr<LiveStreamDetail::Channel> m_channel;
};

// An endless asynchronous sequence of live messages with an unbounded buffer, for one
// consumer on the main thread:
//
//   LiveStream stream = service.live();
//   while (auto message = co_await stream.next(token)) { ... }
//
// Whoever made the stream runs the producer; destroying the stream, or calling stop(),
// cancels it. Move-only: there is one consumer.
class LiveStream {
public:
    // A new stream and the feed its producer pushes into.
    static std::pair<LiveStream, LiveFeed> make();

    LiveStream(LiveStream&&) noexcept;
    LiveStream& operator=(LiveStream&&) noexcept;
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;
    ~LiveStream();

    // The next message in arrival order. Nothing once the stream is finished or stopped,
    // or as soon as the token is cancelled (the stream stays usable then: a later call
    // receives what arrived meanwhile).
    QCoro::Task<std::optional<LiveMessage>> next(CancellationToken cancel = {});

    // Stops listening: cancels the producer and finishes the stream. Queued messages are
    // dropped.
    void stop();
    // True once the producer finished or the consumer stopped.
    bool isFinished() const;
    // Messages waiting for the consumer.
    std::size_t pending() const;
    // Connections the producer has made so far.
    int connections() const;
    // How the stream stands now; `since` is left for the consumer to set.
    LiveLink link() const;
    // Called on the main thread each time the state changes (or a refusal's reason does),
    // at once, not with the next message.
    void onLinkChanged(std::function<void()> changed);

private:
    explicit LiveStream(std::shared_ptr<LiveStreamDetail::Channel> channel);
    std::shared_ptr<LiveStreamDetail::Channel> m_channel;
};
