#pragma once

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

namespace NimboWidget {

// Tells when the shared settings file that holds the snapshot changes. Settings are
// written by replacing the file, which drops a watch on it, so the folder is watched
// too and the file is watched again whenever it reappears.
class SnapshotWatcher : public QObject {
    Q_OBJECT

public:
    explicit SnapshotWatcher(QString path, QObject* parent = nullptr);

    QString path() const { return m_path; }
    bool isWatchingFile() const { return m_watcher.files().contains(m_path); }

signals:
    // The file's bytes differ from what they were at the last signal (or at the start).
    void changed();

private:
    void rearm();
    void check();

    QString m_path;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QByteArray m_last;
};

} // namespace NimboWidget
