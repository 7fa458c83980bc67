#include "Host/HostLock.h"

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
    // Socket names are short and flat; the folder's hash keeps two owners' apps apart.
    const QByteArray folder = QFileInfo(configDir).absoluteFilePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("nimbo-app-") + QString::fromLatin1(hash);
}
