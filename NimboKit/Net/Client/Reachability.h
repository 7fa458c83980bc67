#pragma once

#include <functional>

class QObject;

// Calls `changed` with whether this computer is online each time the system's network
// backend says it changed, for as long as `context` lives. Without a backend (no network
// manager on this machine) it is never called. Main thread only.
void followReachability(QObject* context, std::function<void(bool online)> changed);
