/*
 * Resolves the settings and data folders: a non-empty environment variable is used as it stands,
 * otherwise "/Nimbo" is appended to the platform's location. No folder is created here.
 */
#include "Paths.h"

#include <QStandardPaths>

namespace {
QString fromEnvOr(const char* name, QStandardPaths::StandardLocation location)
{
    const QString overridden = qEnvironmentVariable(name);
    if (!overridden.isEmpty())
        return overridden;
    return QStandardPaths::writableLocation(location) + QStringLiteral("/Nimbo");
}
} // namespace

QString Paths::configDir() { return fromEnvOr("NIMBO_CONFIG_DIR", QStandardPaths::GenericConfigLocation); }
QString Paths::dataDir() { return fromEnvOr("NIMBO_DATA_DIR", QStandardPaths::GenericDataLocation); }
