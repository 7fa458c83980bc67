#include "SnapshotWatcher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace NimboWidget {

namespace {
QByteArray fingerprint(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}
} // namespace

SnapshotWatcher::SnapshotWatcher(QString path, QObject* parent)
    : QObject(parent)
    , m_path(QFileInfo(path).absoluteFilePath())
{
    // A writer touches the file more than once per save; one look after it settles is enough.
    m_settle.setSingleShot(true);
    m_settle.setInterval(40);
    connect(&m_settle, &QTimer::timeout, this, &SnapshotWatcher::check);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        rearm();
        m_settle.start();
    });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        rearm();
        m_settle.start();
    });
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    m_watcher.addPath(folder);
    rearm();
    m_last = fingerprint(m_path);
}

void SnapshotWatcher::rearm()
{
    if (QFileInfo::exists(m_path) && !m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
}

void SnapshotWatcher::check()
{
    const QByteArray now = fingerprint(m_path);
    if (now == m_last)
        return;
    m_last = now;
    emit changed();
}

} // namespace NimboWidget
