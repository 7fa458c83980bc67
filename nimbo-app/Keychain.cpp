#include "Keychain.h"

#include "Client/DeviceToken.h"

bool SecretServiceKeychain::has() const
{
    return DeviceToken::read().has_value();
}

Result<Done> SecretServiceKeychain::store(const QString& token)
{
    return DeviceToken::store(token);
}

Result<Done> SecretServiceKeychain::remove()
{
    return DeviceToken::remove();
}

bool ProcessKeychain::has() const
{
    return !qEnvironmentVariableIsEmpty("NIMBO_DEVICE_TOKEN");
}

Result<Done> ProcessKeychain::store(const QString& token)
{
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty())
        return fail(QStringLiteral("The device token is empty."));
    qputenv("NIMBO_DEVICE_TOKEN", trimmed.toUtf8());
    ++m_stores;
    return Done {};
}

Result<Done> ProcessKeychain::remove()
{
    qunsetenv("NIMBO_DEVICE_TOKEN");
    return Done {};
}
