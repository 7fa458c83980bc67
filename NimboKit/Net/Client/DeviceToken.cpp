// GLib's headers use "signals" as a member name, which Qt defines as a keyword macro.
#include <libsecret/secret.h>

#include "DeviceToken.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr auto accountName = "device-token";

// A Secret Service that is registered but never answers must not freeze the caller.
constexpr auto lookupTimeout = std::chrono::seconds(5);

// GLib would otherwise try to autolaunch a bus, which can hang on a headless machine.
bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + u"/bus");
}

// Items of any schema with these attributes, as other keychain tools store them.
const SecretSchema* genericSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s {};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &schema;
}

std::optional<QString> utf8Text(const char* bytes, gsize size)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(size)));
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

// Runs one blocking keychain call, cancelling it when it has not answered in time.
template<class F> auto withTimeout(F&& call)
{
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, lookupTimeout, [&] { return done; }))
            g_cancellable_cancel(cancellable);
    });
    auto result = call(cancellable);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    g_object_unref(cancellable);
    return result;
}

std::optional<QString> lookUp(const QString& service)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    GError* error = nullptr;
    SecretValue* value = withTimeout([&](GCancellable* cancellable) {
        return secret_password_lookup_binary_sync(genericSchema(), cancellable, &error, "service",
            serviceUtf8.constData(), "account", accountName, static_cast<const char*>(nullptr));
    });
    if (error)
        g_error_free(error);
    if (!value)
        return std::nullopt;
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    std::optional<QString> token = bytes ? utf8Text(bytes, size) : std::nullopt;
    secret_value_unref(value);
    return token;
}

Result<Done> keychainMissing()
{
    return fail(QStringLiteral("There is no keychain in this session: the desktop's Secret Service is not running."));
}

// The keychain's own words, when it gave any.
Result<Done> keychainFailed(const char* what, GError* error)
{
    QString message = QString::fromLatin1(what);
    if (error && error->message)
        message += QStringLiteral(": ") + QString::fromUtf8(error->message).trimmed();
    if (!message.endsWith(u'.'))
        message += u'.';
    if (error)
        g_error_free(error);
    return fail(message);
}

} // namespace

QString DeviceToken::defaultServiceName()
{
    return QStringLiteral("app.nimbo.device");
}

QString DeviceToken::serviceName()
{
    const QString configured = qEnvironmentVariable("NIMBO_KEYCHAIN_SERVICE");
    return configured.isEmpty() ? defaultServiceName() : configured;
}

std::optional<QString> DeviceToken::read()
{
    const QString overridden = qEnvironmentVariable("NIMBO_DEVICE_TOKEN");
    if (!overridden.isEmpty())
        return overridden;
    if (!hasSessionBus())
        return std::nullopt;
    return lookUp(serviceName());
}

bool DeviceToken::isWellFormed(const QString& token)
{
    constexpr qsizetype longest = 4096;
    if (token.isEmpty() || token.size() > longest)
        return false;
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

Result<Done> DeviceToken::store(const QString& token)
{
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty())
        return fail(QStringLiteral("The device token is empty."));
    if (!isWellFormed(trimmed))
        return fail(QStringLiteral("A device token has no spaces, line breaks or other characters outside plain "
                                   "ASCII; nothing was stored."));
    if (!hasSessionBus())
        return keychainMissing();
    const QByteArray serviceUtf8 = serviceName().toUtf8();
    const QByteArray secret = trimmed.toUtf8();
    GError* error = nullptr;
    const gboolean stored = withTimeout([&](GCancellable* cancellable) {
        return secret_password_store_sync(genericSchema(), SECRET_COLLECTION_DEFAULT, "Nimbo device token",
            secret.constData(), cancellable, &error, "service", serviceUtf8.constData(), "account", accountName,
            static_cast<const char*>(nullptr));
    });
    if (!stored || error)
        return keychainFailed("The keychain did not keep the device token", error);
    return Done {};
}

Result<Done> DeviceToken::remove()
{
    if (!hasSessionBus())
        return keychainMissing();
    const QByteArray serviceUtf8 = serviceName().toUtf8();
    GError* error = nullptr;
    withTimeout([&](GCancellable* cancellable) {
        return secret_password_clear_sync(genericSchema(), cancellable, &error, "service", serviceUtf8.constData(),
            "account", accountName, static_cast<const char*>(nullptr));
    });
    // Clearing an item that is not there is no failure.
    if (error)
        return keychainFailed("The keychain did not remove the device token", error);
    return Done {};
}
