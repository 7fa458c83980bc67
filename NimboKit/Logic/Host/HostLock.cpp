#include "Host/HostLock.h"

#include "Foundation/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

HostLock::HostLock(const QString& configDir)
    : m_dir(configDir)
    , m_file(lockPath(configDir))
{
    // A host runs for days; only a dead owner makes the lock stale, never its age.
    m_file.setStaleLockTime(0);
}

bool HostLock::tryLock()
{
    if (!QDir().mkpath(m_dir))
        return false;
    return m_file.tryLock(0);
}

QString HostLock::holder() const
{
    qint64 pid = 0;
    QString hostname, program;
    return m_file.getLockInfo(&pid, &hostname, &program) ? program : QString();
}

QString HostLock::lockPath(const QString& configDir)
{
    return QDir(configDir).filePath(QStringLiteral("host.lock"));
}

QString HostLock::socketName(const QString& configDir)
{
    // In the owner's runtime folder, which nobody else can write, so that no other user can
    // take the name first; without one, in the config folder itself. The folder's hash
    // keeps the apps of two config folders apart.
    const QString absolute = QFileInfo(configDir).absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString runtime = Paths::runtimeDir();
    const QString folder = runtime.isEmpty() ? absolute : runtime;
    return folder + QStringLiteral("/nimbo-app-") + QString::fromLatin1(hash);
}
