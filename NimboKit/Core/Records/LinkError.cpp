#include "LinkError.h"

namespace {
// Whole strings, case-sensitively: the server's codes are fixed identifiers.
bool codeIs(const std::optional<QString>& code, QLatin1String expected)
{
    return code && *code == expected;
}
} // namespace

LinkError LinkError::from(int status, const std::optional<QString>& code, std::optional<double> retryAfter,
    const std::optional<QString>& reason)
{
    switch (status) {
    case 401: {
        if (codeIs(code, QLatin1String("tesla_login_required")))
            return teslaLoginRequired();
        LinkError refused = deviceNotAllowed();
        // One line of plain words at most: it is shown as it came.
        refused.reason = reason.value_or(QString()).simplified().left(200);
        return refused;
    }
    case 402:
        return billingRequired();
    case 403:
        return forbidden();
    case 409:
        return codeIs(code, QLatin1String("no_vehicle")) ? noVehicle() : server(409);
    case 412:
        return partnerUnregistered();
    case 429:
        return rateLimited(retryAfter.value_or(60));
    default:
        if (status >= 500)
            return teslaUnavailable(retryAfter.value_or(30));
        return server(status);
    }
}

QString LinkError::message() const
{
    switch (kind) {
    case Kind::rateLimited:
        return QStringLiteral("Tesla asked Nimbo to slow down.");
    case Kind::teslaUnavailable:
        return QStringLiteral("Tesla or the car didn't answer.");
    case Kind::server:
        return QStringLiteral("Nimbo's server said %1.").arg(status);
    case Kind::deviceNotAllowed: {
        const QString refused = QStringLiteral("This computer isn't allowed to talk to Nimbo yet.");
        if (reason.isEmpty())
            return refused;
        return refused + QStringLiteral(" Nimbo's server said: ") + reason + (reason.endsWith(u'.') ? u"" : u".");
    }
    case Kind::teslaLoginRequired:
        return QStringLiteral("Tesla sign-in expired.");
    case Kind::billingRequired:
        return QStringLiteral("Tesla paused API access for billing.");
    case Kind::forbidden:
        return QStringLiteral("Tesla refused: Nimbo is missing a permission.");
    case Kind::partnerUnregistered:
        return QStringLiteral("Nimbo's Tesla partner registration is missing.");
    case Kind::noVehicle:
        return QStringLiteral("No car is selected.");
    case Kind::network:
        return QStringLiteral("No internet connection.");
    }
    return {};
}
