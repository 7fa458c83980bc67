#pragma once

#include <QLoggingCategory>

// "nimbo.connection": phase changes, polls and their waits, settings that did not save.
// Debug and info are off unless asked for (QT_LOGGING_RULES="nimbo.*=true"); the
// category is defined in CarConnection.cpp.
Q_DECLARE_LOGGING_CATEGORY(connectionLog)
