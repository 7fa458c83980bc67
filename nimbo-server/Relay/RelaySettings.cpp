#include "RelaySettings.h"

#include "Foundation/InputFile.h"
#include "Foundation/JSONCodec.h"
#include "Foundation/Paths.h"

#include <QDir>
#include <QRegularExpression>

#include <QFileInfo>
#include <algorithm>

namespace {
struct SettingsFile {
    std::optional<QString> listen, publicURL, apiURL, authURL, tokenURL, clientID, clientSecretFile, domain, database,
        keyFile, tlsCert, tlsKey;
    std::optional<double> dataUsd, wakeUsd, commandUsd, monthlyCreditUsd;
};
} // namespace

template<> struct Json::Fields<SettingsFile> {
    using S = SettingsFile;
    static constexpr auto list = std::tuple { field("listen", &S::listen), field("publicURL", &S::publicURL),
        field("apiURL", &S::apiURL), field("authURL", &S::authURL), field("tokenURL", &S::tokenURL),
        field("clientID", &S::clientID), field("clientSecretFile", &S::clientSecretFile), field("domain", &S::domain),
        field("database", &S::database), field("keyFile", &S::keyFile), field("tlsCert", &S::tlsCert),
        field("tlsKey", &S::tlsKey), field("dataUsd", &S::dataUsd), field("wakeUsd", &S::wakeUsd),
        field("commandUsd", &S::commandUsd), field("monthlyCreditUsd", &S::monthlyCreditUsd) };
};

namespace {
const char* const known[] = { "listen", "publicURL", "apiURL", "authURL", "tokenURL", "clientID", "clientSecretFile",
    "domain", "database", "keyFile", "tlsCert", "tlsKey", "dataUsd", "wakeUsd", "commandUsd", "monthlyCreditUsd" };

Result<QUrl> webURL(const char* name, const std::optional<QString>& text, const char* fallback)
{
    const QString value = text.value_or(QString::fromLatin1(fallback));
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty()
        || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return fail(QStringLiteral("The setting \"%1\" must be an http or https address such as https://example.org, "
                                   "not \"%2\".")
                        .arg(QLatin1String(name), value));
    QUrl clean = url;
    // The relay adds its own paths after the base.
    QString path = clean.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    clean.setPath(path);
    return clean;
}

QString absolute(const QString& path, const QString& folder)
{
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

Result<double> price(const char* name, std::optional<double> value, double fallback)
{
    const double v = value.value_or(fallback);
    if (!(v >= 0 && v <= 1000))
        return fail(
            QStringLiteral("The setting \"%1\" must be a price from 0 to 1000 US dollars.").arg(QLatin1String(name)));
    return v;
}
} // namespace

QUrl RelaySettings::callbackURL() const
{
    QUrl url = publicURL;
    url.setPath(publicURL.path() + QStringLiteral("/oauth/callback"));
    return url;
}

QString RelaySettings::pairingLink() const
{
    return QStringLiteral("https://tesla.com/_ak/") + domain;
}

Result<RelaySettings> RelaySettings::read(const QString& path)
{
    auto bytes = InputFile::read(path, 1 << 20);
    if (!bytes)
        return fail(QStringLiteral("Cannot read the settings file %1: %2").arg(path, bytes.error().message));
    auto settings = parse(*bytes, QFileInfo(path).absolutePath());
    if (!settings)
        return fail(QStringLiteral("%1: %2").arg(path, settings.error().message));
    return settings;
}

Result<RelaySettings> RelaySettings::parse(const QByteArray& json, const QString& folder)
{
    auto tree = JSONTree::decode(json);
    if (!tree || !tree->object())
        return fail(QStringLiteral("The settings must be one JSON object."));
    for (const auto& member : *tree->object()) {
        const std::string& key = member.first;
        if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return key == k; })
            == std::end(known))
            return fail(QStringLiteral("\"%1\" is not a setting of the relay.").arg(QString::fromStdString(key)));
    }
    auto file = Json::decode<SettingsFile>(json);
    if (!file)
        return fail(file.error().message);

    RelaySettings s;
    if (file->listen) {
        const QString listen = *file->listen;
        const qsizetype colon = listen.lastIndexOf(u':');
        bool ok = false;
        const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&ok) : 0;
        QString host = colon > 0 ? listen.left(colon) : QString();
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        if (!ok || port == 0 || port > 65535 || !s.listenAddress.setAddress(host))
            return fail(QStringLiteral("The setting \"listen\" must be an address and port such as 127.0.0.1:8754, "
                                       "not \"%1\".")
                            .arg(listen));
        s.listenPort = static_cast<quint16>(port);
    }
    if (!file->publicURL)
        return fail(QStringLiteral("The setting \"publicURL\" is missing: the address where your browser and Nimbo "
                                   "reach this server, such as https://nimbo.example.org."));
    auto publicURL = webURL("publicURL", file->publicURL, "");
    auto apiURL = webURL("apiURL", file->apiURL, "https://fleet-api.prd.na.vn.cloud.tesla.com");
    auto authURL = webURL("authURL", file->authURL, "https://auth.tesla.com");
    auto tokenURL = webURL("tokenURL", file->tokenURL,
        file->authURL ? file->authURL->toUtf8().constData() : "https://fleet-auth.prd.vn.cloud.tesla.com");
    for (auto* url : { &publicURL, &apiURL, &authURL, &tokenURL })
        if (!*url)
            return Unexpected { url->error() };
    s.publicURL = *publicURL;
    s.apiURL = *apiURL;
    s.authURL = *authURL;
    s.tokenURL = *tokenURL;

    s.clientID = file->clientID.value_or(QString()).trimmed();
    if (s.clientID.isEmpty())
        return fail(
            QStringLiteral("The setting \"clientID\" is missing: the client ID of your developer application."));
    if (file->clientSecretFile && !file->clientSecretFile->isEmpty())
        s.clientSecretFile = absolute(*file->clientSecretFile, folder);
    s.domain = file->domain.value_or(QString()).trimmed().toLower();
    static const QRegularExpression hostName(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$"));
    if (!hostName.match(s.domain).hasMatch())
        return fail(QStringLiteral("The setting \"domain\" must be the domain that serves your public key, such as "
                                   "nimbo.example.org."));
    s.database = absolute(file->database.value_or(Paths::dataDir() + QStringLiteral("/relay.sqlite")), folder);
    s.keyFile = absolute(file->keyFile.value_or(Paths::configDir() + QStringLiteral("/relay.key")), folder);
    if (file->tlsCert.has_value() != file->tlsKey.has_value())
        return fail(QStringLiteral("The settings \"tlsCert\" and \"tlsKey\" go together: give both or neither."));
    if (file->tlsCert) {
        s.tlsCert = absolute(*file->tlsCert, folder);
        s.tlsKey = absolute(*file->tlsKey, folder);
    }
    auto data = price("dataUsd", file->dataUsd, s.prices.dataUsd);
    auto wake = price("wakeUsd", file->wakeUsd, s.prices.wakeUsd);
    auto command = price("commandUsd", file->commandUsd, s.prices.commandUsd);
    auto credit = price("monthlyCreditUsd", file->monthlyCreditUsd, s.prices.monthlyCreditUsd);
    for (auto* p : { &data, &wake, &command, &credit })
        if (!*p)
            return Unexpected { p->error() };
    s.prices = { *data, *wake, *command, *credit };
    return s;
}
