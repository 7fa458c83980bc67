#pragma once

#include "Foundation/Result.h"

#include <QUrl>

#include <optional>

class HostSettings;

// Which server a verb talks to: --server, else $NIMBO_SERVER, else the `server` setting.
// Nothing when none is set; an error when the chosen one may not be used (plain http to
// another machine would carry the device token in clear), naming where it came from.
Result<std::optional<QUrl>> chooseServer(const std::optional<QString>& option, const HostSettings& settings);
