#pragma once

#include <QLoggingCategory>

// "nimbo.client": requests to Nimbo's server that failed, by method and path.
// "nimbo.live": the live stream's connections, its waits before reconnecting and the
// frames it dropped. Debug and info are off unless asked for (QT_LOGGING_RULES=
// "nimbo.*=true"). Neither ever logs a header, a query or a body: the token stays out.
// Both are defined in LiveService.cpp; nimbo.live is the live socket's (LiveSocket.cpp).
Q_DECLARE_LOGGING_CATEGORY(clientLog)
Q_DECLARE_LOGGING_CATEGORY(liveLog)
