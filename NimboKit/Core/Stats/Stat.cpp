/*
 * Words the reason a value is missing; notReported and invalid leave their field path out of the
 * sentence, so callers add it from the payload.
 */
#include "Stat.h"

QString Unavailable::text() const
{
    switch (kind) {
    case Case::notReported:
        return QStringLiteral("Not reported");
    case Case::invalid:
        return QStringLiteral("Car sent no valid value");
    case Case::notApplicable:
        return detail;
    case Case::missingScope:
        return QStringLiteral("Needs ") + detail + QStringLiteral(" permission");
    }
    return {};
}

QString Unavailable::field() const
{
    return kind == Case::notApplicable ? QString() : detail;
}
