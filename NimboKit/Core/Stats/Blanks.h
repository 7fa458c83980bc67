#pragma once

#include <QString>

#include <string_view>

// Blanks are the tab and the Unicode space separators (no-break space included);
// line breaks are not blanks. The car maker pads texts with them.
namespace Blanks {
bool isBlank(char32_t c);
// True when the UTF-8 text is empty or made only of blanks.
bool onlyBlanks(std::string_view utf8);
// The text without blanks at either end.
QString trimmed(const QString& text);
} // namespace Blanks
