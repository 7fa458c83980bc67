#pragma once

#include <QLoggingCategory>

// "nimbo.host": back-fills, reconnections of the live stream and the status checks the
// host schedules while the car maker is down. Debug and info are off unless asked for
// (QT_LOGGING_RULES="nimbo.*=true"); the category is defined in Host.cpp.
Q_DECLARE_LOGGING_CATEGORY(hostLog)
