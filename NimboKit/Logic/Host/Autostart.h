#pragma once

#include "Foundation/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Start at login: the app's entry in the user's XDG autostart folder. The app's "start at
// login" setting turns it on and off; the desktop session runs it at the next login.
namespace Autostart {
// The entry's file name; the same id as the app's desktop entry.
inline constexpr QStringView fileName = u"app.nimbo.Nimbo.desktop";

// $XDG_CONFIG_HOME/autostart/app.nimbo.Nimbo.desktop, under ~/.config when XDG_CONFIG_HOME
// is unset or not an absolute path.
QString entryPath();

// True when the entry is there and the desktop has not switched it off (Hidden=true, or
// GNOME's X-GNOME-Autostart-enabled=false, set by its settings panels).
bool isEnabled();

// Writes the entry that runs `command` (the program, then its arguments) at login. By
// default the installed app; a build run from elsewhere passes its own path.
Result<Done> enable(const QStringList& command = { QStringLiteral("nimbo-app") });

// Removes the entry. No entry to remove is success.
Result<Done> disable();

// The entry's text: a desktop entry whose Exec line quotes every argument as the desktop
// entry format requires. Fails for an empty command, or an argument holding a control
// character, which the format cannot carry.
Result<QByteArray> entryText(const QStringList& command);
} // namespace Autostart
