/*
 * Rewrites outside text so that a terminal shows it instead of obeying it, and routes Qt's log
 * output through the same filter. Text is cut to length first and escaped afterwards, so the
 * result may be longer than the limit. The log handler remembers the handler it replaced and
 * passes the escaped line on to it.
 */
#include "TerminalText.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>

namespace TerminalText {

namespace {
// C0, DEL and C1: the characters a terminal acts on instead of showing.
bool isControl(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
}

// The marks and embeddings that change the order in which a line is shown.
bool reorders(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}
} // namespace

QString escaped(const QString& outside, qsizetype maxChars)
{
    qsizetype kept = std::min(outside.size(), std::max<qsizetype>(maxChars, 0));
    if (kept > 0 && kept < outside.size() && outside[kept - 1].isHighSurrogate())
        --kept; // never half a character
    const QStringView shown = QStringView(outside).left(kept);
    const bool clean = std::none_of(shown.begin(), shown.end(), [](QChar c) { return isControl(c) || reorders(c); });
    QString out;
    if (clean) {
        out = shown.toString();
    } else {
        out.reserve(kept + 16);
        for (const QChar c : shown) {
            if (isControl(c))
                out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
            else if (reorders(c))
                out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
            else
                out += c;
        }
    }
    // Counts UTF-16 units of the original text, not of the escapes: 2500 units cut at 2000 report
    // 500 more.
    if (kept < outside.size())
        out += QStringLiteral("\u2026 (%1 more characters)").arg(outside.size() - kept);
    return out;
}

namespace {
QtMessageHandler previousHandler = nullptr;

void escapingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString shown = escaped(message, 4 * defaultMaxChars);
    if (previousHandler)
        previousHandler(type, context, shown);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, shown)));
}
} // namespace

void escapeLogLines()
{
    const QtMessageHandler previous = qInstallMessageHandler(escapingHandler);
    // A second call gets this same handler back; storing it would make escapingHandler call itself
    // without end.
    if (previous != escapingHandler)
        previousHandler = previous;
}

} // namespace TerminalText
