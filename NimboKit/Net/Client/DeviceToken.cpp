// GLib's headers use "signals" as a member name, which Qt defines as a keyword macro.
#include <libsecret/secret.h>

#include "DeviceToken.h"
#include "Foundation/OffMainThread.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <dlfcn.h>

namespace {

// libsecret brings GLib's object system and GIO with it: a dozen libraries that every
// program linking the kit would load and relocate at its start. They are loaded at the
// keychain's first use instead, which most starts never reach.
constexpr auto secretLibrary = "libsecret-1.so.0";

struct SecretLibrary {
    decltype(&secret_password_lookup_binary_sync) lookup = nullptr;
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    decltype(&g_cancellable_new) cancellableNew = nullptr;
    decltype(&g_cancellable_cancel) cancellableCancel = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
};

template<class F> bool resolve(void* library, F& function, const char* name)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// The library's functions, or nothing when it is not installed. Loaded once, kept for
// the rest of the process.
const SecretLibrary* secretLibraryFunctions()
{
    static const std::optional<SecretLibrary> loaded = []() -> std::optional<SecretLibrary> {
        void* library = dlopen(secretLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return std::nullopt;
        SecretLibrary f;
        // GIO's and GLib's functions come from the libraries libsecret itself needs.
        if (resolve(library, f.lookup, "secret_password_lookup_binary_sync")
            && resolve(library, f.store, "secret_password_store_sync")
            && resolve(library, f.clear, "secret_password_clear_sync")
            && resolve(library, f.valueGet, "secret_value_get") && resolve(library, f.valueUnref, "secret_value_unref")
            && resolve(library, f.cancellableNew, "g_cancellable_new")
            && resolve(library, f.cancellableCancel, "g_cancellable_cancel")
            && resolve(library, f.objectUnref, "g_object_unref") && resolve(library, f.errorFree, "g_error_free"))
            return f;
        dlclose(library);
        return std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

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
template<class F> auto withTimeout(const SecretLibrary& secret, F&& call)
{
    GCancellable* cancellable = secret.cancellableNew();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, lookupTimeout, [&] { return done; }))
            secret.cancellableCancel(cancellable);
    });
    auto result = call(cancellable);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    secret.objectUnref(cancellable);
    return result;
}

std::optional<QString> lookUp(const SecretLibrary& secret, const QString& service)
{
    const QByteArray serviceUtf8 = service.toUtf8();
    GError* error = nullptr;
    SecretValue* value = withTimeout(secret, [&](GCancellable* cancellable) {
        return secret.lookup(genericSchema(), cancellable, &error, "service", serviceUtf8.constData(), "account",
            accountName, static_cast<const char*>(nullptr));
    });
    if (error)
        secret.errorFree(error);
    if (!value)
        return std::nullopt;
    gsize size = 0;
    const gchar* bytes = secret.valueGet(value, &size);
    std::optional<QString> token = bytes ? utf8Text(bytes, size) : std::nullopt;
    secret.valueUnref(value);
    return token;
}

Result<Done> keychainMissing()
{
    return fail(QStringLiteral("There is no keychain in this session: the desktop's Secret Service is not running."));
}

Result<Done> keychainLibraryMissing()
{
    return fail(QStringLiteral("The keychain library (%1) is not installed: install libsecret to keep the device "
                               "token in the desktop's keychain, or set NIMBO_DEVICE_TOKEN.")
                    .arg(QLatin1String(secretLibrary)));
}

// The keychain's own words, when it gave any.
Result<Done> keychainFailed(const SecretLibrary& secret, const char* what, GError* error)
{
    QString message = QString::fromLatin1(what);
    if (error && error->message)
        message += QStringLiteral(": ") + QString::fromUtf8(error->message).trimmed();
    if (!message.endsWith(u'.'))
        message += u'.';
    if (error)
        secret.errorFree(error);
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

TokenCache::TokenCache(Lookup lookup)
    : m_lookup(std::move(lookup))
{
}

std::optional<QString> TokenCache::get()
{
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return !m_looking; });
        if (m_token)
            return m_token;
        m_looking = true;
    }
    return finished(m_lookup());
}

void TokenCache::prefetch()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_token || m_looking)
            return;
        m_looking = true;
    }
    offMainThreadPool()->start([this] { finished(m_lookup()); });
}

std::optional<QString> TokenCache::finished(std::optional<QString> token)
{
    {
        std::lock_guard lock(m_mutex);
        m_looking = false;
        if (token)
            m_token = token;
    }
    m_done.notify_all();
    return token;
}

void TokenCache::forget()
{
    std::lock_guard lock(m_mutex);
    m_token.reset();
}

void TokenCache::keep(QString token)
{
    std::lock_guard lock(m_mutex);
    m_token = std::move(token);
}

namespace {
// The keychain's token under the service name it was read for.
TokenCache& keychainToken()
{
    static TokenCache cache([]() -> std::optional<QString> {
        if (!hasSessionBus())
            return std::nullopt;
        const SecretLibrary* secret = secretLibraryFunctions();
        if (!secret)
            return std::nullopt;
        return lookUp(*secret, DeviceToken::serviceName());
    });
    return cache;
}

// The service a kept token belongs to: another one (a test's, a setting changed) is
// looked up anew.
TokenCache& keychainTokenFor(const QString& service)
{
    static std::mutex mutex;
    static QString keptFor;
    std::lock_guard lock(mutex);
    if (service != keptFor) {
        keychainToken().forget();
        keptFor = service;
    }
    return keychainToken();
}
} // namespace

std::optional<QString> DeviceToken::read()
{
    const QString overridden = qEnvironmentVariable("NIMBO_DEVICE_TOKEN");
    if (!overridden.isEmpty())
        return overridden;
    return keychainTokenFor(serviceName()).get();
}

void DeviceToken::prefetch()
{
    if (qEnvironmentVariableIsEmpty("NIMBO_DEVICE_TOKEN"))
        keychainTokenFor(serviceName()).prefetch();
}

void DeviceToken::forget()
{
    keychainToken().forget();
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
    const SecretLibrary* secret = secretLibraryFunctions();
    if (!secret)
        return keychainLibraryMissing();
    const QByteArray serviceUtf8 = serviceName().toUtf8();
    const QByteArray value = trimmed.toUtf8();
    GError* error = nullptr;
    const gboolean stored = withTimeout(*secret, [&](GCancellable* cancellable) {
        return secret->store(genericSchema(), SECRET_COLLECTION_DEFAULT, "Nimbo device token", value.constData(),
            cancellable, &error, "service", serviceUtf8.constData(), "account", accountName,
            static_cast<const char*>(nullptr));
    });
    if (!stored || error)
        return keychainFailed(*secret, "The keychain did not keep the device token", error);
    keychainTokenFor(serviceName()).keep(trimmed);
    return Done {};
}

Result<Done> DeviceToken::remove()
{
    if (!hasSessionBus())
        return keychainMissing();
    const SecretLibrary* secret = secretLibraryFunctions();
    if (!secret)
        return keychainLibraryMissing();
    const QByteArray serviceUtf8 = serviceName().toUtf8();
    GError* error = nullptr;
    withTimeout(*secret, [&](GCancellable* cancellable) {
        return secret->clear(genericSchema(), cancellable, &error, "service", serviceUtf8.constData(), "account",
            accountName, static_cast<const char*>(nullptr));
    });
    keychainToken().forget();
    // Clearing an item that is not there is no failure.
    if (error)
        return keychainFailed(*secret, "The keychain did not remove the device token", error);
    return Done {};
}
