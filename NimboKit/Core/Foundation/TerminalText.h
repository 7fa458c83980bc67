#pragma once

#include <QString>

// Text from outside (a car's name, a VIN, a software version, a message from the server
// or from a document) on its way to a terminal. Control characters are written as
// \xNN, so that none can move the cursor, retitle the window or start a forged line of
// its own. JSON output needs none of this: its writer escapes them already.
namespace TerminalText {

QString escaped(const QString& outside);

} // namespace TerminalText
