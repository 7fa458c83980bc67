#pragma once

#include "Foundation/Result.h"

#include <QUrl>

// A server setting that may be used: https, or plain http to this computer only, so
// that the device token never crosses the network in clear; no user name or password
// in it. Programs check their setting with it at start.
Result<Done> checkServerURL(const QUrl& url);

// The device token may travel to url: the same rule, as a yes or no.
bool carriesTokenSafely(const QUrl& url);
