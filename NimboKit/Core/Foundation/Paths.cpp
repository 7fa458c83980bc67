#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {
// /tmp/runtime-<user>, made when missing; empty unless it is a folder of ours that only we
// can enter (not through a link).
QString privateRuntimeDir()
{
    const uid_t uid = ::geteuid();
    const passwd* user = ::getpwuid(uid);
    const QByteArray name = user && user->pw_name ? QByteArray(user->pw_name) : QByteArray::number(uid);
    const QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/runtime-" + name;
    ::mkdir(dir.constData(), 0700);
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
        return {};
    return QFile::decodeName(dir);
}
} // namespace

QString Paths::runtimeDir()
{
    const QString set = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return set.startsWith(u'/') ? set : privateRuntimeDir();
}

void Paths::prepareRuntimeDir()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    if (const QString dir = privateRuntimeDir(); !dir.isEmpty())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
}
