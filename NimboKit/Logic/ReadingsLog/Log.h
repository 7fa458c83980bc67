#pragma once

#include <QLoggingCategory>

// "nimbo.readings": writes to the readings file that failed, and their recovery. Debug
// and info are off unless asked for (QT_LOGGING_RULES="nimbo.*=true"); the category is
// defined in ReadingsLog.cpp.
Q_DECLARE_LOGGING_CATEGORY(readingsLog)
