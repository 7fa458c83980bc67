#pragma once

#include "Records/CommandRecord.h"
#include "Records/LiveMessage.h"
#include "Records/LiveStream.h"
#include "TaskRunner.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace TestSupport {

// A live frame carrying a sent door-lock command with the given id.
inline QByteArray commandFrame(const QString& id)
{
    return "{\"type\":\"command\",\"record\":{\"id\":\"" + id.toUtf8()
        + "\",\"idempotencyKey\":\"k\",\"command\":\"door_lock\",\"origin\":\"manual\",\"reason\":\"r\","
          "\"state\":\"sent\",\"createdAt\":1}}";
}

inline std::optional<LiveMessage> nextOf(LiveStream& stream)
{
    return finish(stream.next(), std::chrono::seconds(10)).value_or(std::nullopt);
}

// The next command message, skipping the snapshots the server sends on its own.
inline std::optional<CommandRecord> nextCommand(LiveStream& stream)
{
    while (auto message = nextOf(stream))
        if (const CommandRecord* record = message->command())
            return *record;
    return std::nullopt;
}

} // namespace TestSupport
