#pragma once

#include "AppHost.h"
#include "Keychain.h"

#include "CarStore/WidgetSnapshot.h"
#include "Foundation/SettingsStore.h"
#include "ReadingsLog/ReadingsLog.h"

#include <memory>

// The host's options as nimbo-app builds them from the config folder, with a
// keychain of this process alone (NIMBO_DEVICE_TOKEN) instead of the desktop's.
inline AppHost::Options appStartOptions()
{
    AppHost::Options options;
    options.defaults = std::shared_ptr<SettingsStore>(FileSettingsStore::app());
    options.shared = std::shared_ptr<SettingsStore>(FileSettingsStore::suite(WidgetSnapshot::suite));
    options.readingsPath = ReadingsLog::defaultURL();
    options.keychain = std::make_shared<ProcessKeychain>();
    return options;
}
