#pragma once

#include <QString>

// Text from outside (a car's name, a VIN, a software version, a message from the server
// or from a document, a log line) on its way to a terminal. Control characters are written
// as \xNN and the characters that reorder a line (bidirectional embeddings, overrides and
// isolates) as \uNNNN, so that none can move the cursor, retitle the window, start a forged
// line or make a line read backwards. Text longer than `maxChars` is cut, and says how much
// was left out. JSON output needs none of this: its writer escapes them already.
namespace TerminalText {

inline constexpr qsizetype defaultMaxChars = 2000;

QString escaped(const QString& outside, qsizetype maxChars = defaultMaxChars);

// From now on every log line of this process is escaped() before Qt writes it: log lines
// quote the server, the car maker and files.
void escapeLogLines();

} // namespace TerminalText
