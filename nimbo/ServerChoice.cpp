/*
 * Picks one address from the option, the environment or the stored settings, in that order, and
 * checks it before a verb gets it.
 */
#include "ServerChoice.h"

#include "Foundation/ServerURL.h"
#include "Foundation/HostSettings.h"

#include <QNetworkAccessManager>

Result<std::optional<QUrl>> chooseServer(const std::optional<QString>& option, const HostSettings& settings)
{
    QString text, from;
    // A given option wins even when it is empty, and then fails as a URL, while an empty
    // NIMBO_SERVER counts as unset.
    if (option) {
        text = *option;
        from = QStringLiteral("--server");
    } else if (const QString env = qEnvironmentVariable("NIMBO_SERVER"); !env.isEmpty()) {
        text = env;
        from = QStringLiteral("NIMBO_SERVER");
    } else if (auto stored = settings.text(QStringLiteral("server"))) {
        text = *stored;
        from = QStringLiteral("the server setting");
    } else {
        return std::optional<QUrl>();
    }
    const QUrl url(text, QUrl::StrictMode);
    // Text without a scheme, such as `myserver`, parses as a relative URL and is refused here.
    if (!url.isValid() || url.isRelative())
        return fail(QStringLiteral("%1: \"%2\" is not a server URL.").arg(from, text));
    if (Result<Done> allowed = checkServerURL(url); !allowed)
        return fail(QStringLiteral("%1: %2").arg(from, allowed.error().message));
    return std::optional<QUrl>(url);
}
