#include "RelayProgram.h"

#include "RelayAccount.h"
#include "RelaySettings.h"
#include "RelayStore.h"
#include "SecretBox.h"

#include "Foundation/InputFile.h"
#include "NimboServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

namespace {
struct Asked {
    QString settings;
    QString newDevice;
    QString revokeDevice;
    bool listDevices = false;
};

Result<Asked> parse(const QStringList& args)
{
    Asked asked;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](const char* option) -> Result<QString> {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("Option %1 needs a value.").arg(QLatin1String(option)));
            return args[++i];
        };
        Result<QString> v = QString();
        if (a == u"--fleet")
            v = value("--fleet"), asked.settings = v.valueOr({});
        else if (a == u"--new-device")
            v = value("--new-device"), asked.newDevice = v.valueOr({});
        else if (a == u"--revoke-device")
            v = value("--revoke-device"), asked.revokeDevice = v.valueOr({});
        else if (a == u"--devices")
            asked.listDevices = true;
        else
            return fail(QStringLiteral("Unknown option %1 for the relay; see nimbo-server --help.").arg(a));
        if (!v)
            return Unexpected { v.error() };
    }
    if (asked.settings.isEmpty())
        return fail(QStringLiteral("Option --fleet needs the relay's settings file."));
    if (int(!asked.newDevice.isEmpty()) + int(!asked.revokeDevice.isEmpty()) + int(asked.listDevices) > 1)
        return fail(QStringLiteral("Give one of --new-device, --devices and --revoke-device at a time."));
    return asked;
}

QString when(double millis)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(millis)).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The client secret goes into the database sealed; its file may go once it has.
Result<Done> importClientSecret(const RelaySettings& settings, RelayStore& store)
{
    if (settings.clientSecretFile.isEmpty()) {
        auto stored = store.secret(QStringLiteral("client_secret"));
        if (!stored)
            return Unexpected { stored.error() };
        if (!*stored)
            return fail(QStringLiteral("The setting \"clientSecretFile\" is missing: the file that holds your "
                                       "developer application's client secret."));
        return Done {};
    }
    auto bytes = InputFile::read(settings.clientSecretFile, 4096);
    if (!bytes)
        return fail(QStringLiteral("Cannot read the client secret file %1: %2")
                        .arg(settings.clientSecretFile, bytes.error().message));
    const QByteArray secret = bytes->trimmed();
    if (secret.isEmpty())
        return fail(QStringLiteral("The client secret file %1 is empty.").arg(settings.clientSecretFile));
    auto stored = store.putSecrets({ { QStringLiteral("client_secret"), secret } });
    if (!stored)
        return Unexpected { stored.error() };
    return Done {};
}
} // namespace

bool RelayProgram::wanted(const QStringList& args)
{
    return args.contains(u"--fleet");
}

QString RelayProgram::help()
{
    return QStringLiteral("Relay on the car maker's Fleet API (your own Nimbo service for a real car):\n"
                          "  --fleet <FILE>           Run the relay with its settings in FILE (JSON): listen,\n"
                          "                           publicURL, apiURL, authURL, tokenURL, clientID,\n"
                          "                           clientSecretFile, domain, database, keyFile, tlsCert,\n"
                          "                           tlsKey. See the README's \"Run your own Nimbo service\".\n"
                          "  --new-device <NAME>      With --fleet: print a new device token for NAME on\n"
                          "                           standard output and exit.\n"
                          "  --devices                With --fleet: list the devices and their last use.\n"
                          "  --revoke-device <NAME>   With --fleet: revoke NAME's token at once.\n");
}

int RelayProgram::run(const QStringList& args)
{
    QTextStream err(stderr);
    QTextStream out(stdout);
    auto asked = parse(args);
    if (!asked) {
        err << "nimbo-server: " << asked.error().message << '\n';
        return 2;
    }
    auto settings = RelaySettings::read(asked->settings);
    if (!settings) {
        err << "nimbo-server: " << settings.error().message << '\n';
        return 2;
    }
    auto box = SecretBox::open(settings->keyFile);
    if (!box) {
        err << "nimbo-server: " << box.error().message << '\n';
        return 2;
    }
    auto store = RelayStore::open(settings->database, *box);
    if (!store) {
        err << "nimbo-server: " << store.error().message << '\n';
        return 1;
    }
    if (!asked->newDevice.isEmpty()) {
        auto token = (*store)->addDevice(asked->newDevice.trimmed(), systemNow());
        if (!token) {
            err << "nimbo-server: " << token.error().message << '\n';
            return 1;
        }
        out << *token << '\n';
        return 0;
    }
    if (asked->listDevices) {
        auto devices = (*store)->devices();
        if (!devices) {
            err << "nimbo-server: " << devices.error().message << '\n';
            return 1;
        }
        if (devices->empty())
            out << "No devices yet; add one with --new-device NAME.\n";
        for (const auto& d : *devices)
            out << d.name << "\tadded " << when(d.createdMs) << "\tlast used "
                << (d.lastUsedMs ? when(*d.lastUsedMs) : QStringLiteral("never")) << '\n';
        return 0;
    }
    if (!asked->revokeDevice.isEmpty()) {
        auto revoked = (*store)->revokeDevice(asked->revokeDevice);
        if (!revoked) {
            err << "nimbo-server: " << revoked.error().message << '\n';
            return 1;
        }
        if (!*revoked) {
            err << "nimbo-server: No device is named \"" << asked->revokeDevice << "\".\n";
            return 1;
        }
        out << "Revoked " << asked->revokeDevice << "; its requests are refused from now on.\n";
        return 0;
    }
    if (auto secret = importClientSecret(*settings, **store); !secret) {
        err << "nimbo-server: " << secret.error().message << '\n';
        return 2;
    }
    Listening listening { settings->listenAddress, settings->listenPort, settings->tlsCert, settings->tlsKey };
    auto account = std::make_unique<RelayAccount>(*settings, std::move(*store), systemNow);
    NimboServer server(std::move(account), listening);
    auto port = server.start();
    if (!port) {
        err << "nimbo-server: " << port.error().message << '\n';
        return 1;
    }
    out << "Listening on " << server.baseUrl().toString() << '\n'
        << "Public address " << settings->publicURL.toString() << "; sign-in callback "
        << settings->callbackURL().toString() << '\n';
    out.flush();
    return QCoreApplication::exec();
}
