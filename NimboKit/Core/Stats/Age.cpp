#include "Age.h"

#include <algorithm>
#include <cmath>

QString Age::text(Date date, Date now)
{
    const double elapsed = now - date;
    // The negated test also catches NaN.
    if (!(elapsed >= 45))
        return QStringLiteral("just now");
    if (elapsed < 3600)
        return QString::number(static_cast<long long>(std::round(elapsed / 60))) + QStringLiteral(" min ago");
    if (elapsed < 86400)
        return QString::number(static_cast<long long>(std::floor(elapsed / 3600))) + QStringLiteral(" h ago");
    // Far-off dates (the distant past) stay within the integer range.
    const double days = std::min(std::floor(elapsed / 86400), 1e15);
    return QString::number(static_cast<long long>(days)) + QStringLiteral(" d ago");
}
