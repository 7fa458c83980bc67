#include "TerminalText.h"

#include <algorithm>

namespace TerminalText {

QString escaped(const QString& outside)
{
    // C0, DEL and C1: the characters a terminal acts on instead of showing.
    const auto isControl = [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0); };
    if (std::none_of(outside.begin(), outside.end(), isControl))
        return outside;
    QString out;
    out.reserve(outside.size() + 8);
    for (const QChar c : outside) {
        if (isControl(c))
            out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        else
            out += c;
    }
    return out;
}

} // namespace TerminalText
