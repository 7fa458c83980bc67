#include "GuardianAlert.h"

#include <charconv>
#include <cmath>

QString GuardianAlert::derivedKey(const QString& kind, std::optional<double> level)
{
    const double value = level.value_or(0);
    const double magnitude = std::fabs(value);
    // The server writes the level in its shortest round-trip form, plain decimals between
    // 1e-4 and 2^53 with a whole number keeping ".0" ("20.0"), an exponent outside.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    char buf[64];
    const auto [end, ec] = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                                 : std::to_chars(buf, buf + sizeof buf, value);
    QString text = QString::fromLatin1(buf, static_cast<qsizetype>(end - buf));
    if (plain && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return kind + u':' + text;
}

NIMBO_JSON_INSTANTIATE(AlertAction);
NIMBO_JSON_INSTANTIATE(GuardianAlert);
