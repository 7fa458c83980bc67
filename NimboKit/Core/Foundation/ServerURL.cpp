#include "ServerURL.h"

#include <QStringList>

namespace {

// QUrl hands hosts back in canonical form: IPv4 as four decimal parts, IPv6 compressed
// and without brackets, names in lower case.
bool isLoopbackIPv4(const QString& host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || value > 255)
            return false;
    }
    return parts.first() == u"127";
}

// The token may go to a loopback address in clear, nowhere else.
bool isLoopback(const QUrl& url)
{
    const QString host = url.host();
    if (host == u"localhost" || host == u"::1")
        return true;
    if (host.startsWith(u"::ffff:"))
        return isLoopbackIPv4(host.mid(7));
    return isLoopbackIPv4(host);
}

} // namespace

bool carriesTokenSafely(const QUrl& url)
{
    if (!url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return !url.host().isEmpty();
    return url.scheme() == u"http" && isLoopback(url);
}

Result<Done> checkServerURL(const QUrl& url)
{
    const QString shown = url.toString(QUrl::RemoveUserInfo);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http"))
        return fail(QStringLiteral("The Nimbo server setting \"%1\" is not a web address such as "
                                   "https://nimbo.example.com.")
                        .arg(shown));
    // Messages and banners print the address; a password in it would be shown to anyone watching.
    if (!url.userInfo().isEmpty())
        return fail(QStringLiteral("The Nimbo server address must not hold a user name or password: use \"%1\"; "
                                   "Nimbo signs in with its device token.")
                        .arg(shown));
    if (!carriesTokenSafely(url))
        return fail(QStringLiteral("The Nimbo server \"%1\" must be reached over https, so that this computer's "
                                   "device token never crosses the network in clear.")
                        .arg(shown));
    return Done {};
}
