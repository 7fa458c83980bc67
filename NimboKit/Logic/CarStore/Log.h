#pragma once

#include <QLoggingCategory>

// "nimbo.store": the store's live stream and its failed calls. Debug and info are off
// unless asked for (QT_LOGGING_RULES="nimbo.*=true"); the category is defined in
// CarStore.cpp.
Q_DECLARE_LOGGING_CATEGORY(storeLog)
