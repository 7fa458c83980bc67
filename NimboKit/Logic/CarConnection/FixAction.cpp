#include "FixAction.h"

#include <cmath>

QString FixAction::title(Date now) const
{
    switch (kind) {
    case Kind::retryAt: {
        if (!(date > now))
            return QStringLiteral("Try again");
        const double seconds = std::ceil(date - now);
        if (seconds > 89)
            return QStringLiteral("Try again in %1 min").arg(std::ceil(seconds / 60), 0, 'f', 0);
        return QStringLiteral("Try again in %1 s").arg(seconds, 0, 'f', 0);
    }
    case Kind::signIn:
        return QStringLiteral("Sign in to Tesla");
    case Kind::approveKey:
        return QStringLiteral("Open Tesla app to approve key");
    case Kind::retry:
        return QStringLiteral("Try again");
    case Kind::wake:
        return QStringLiteral("Wake car");
    case Kind::openBilling:
        return QStringLiteral("Open Tesla billing");
    case Kind::allowThisMac:
        return QStringLiteral("Open Settings");
    }
    return {};
}
