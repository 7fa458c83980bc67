#pragma once

#include <QLockFile>
#include <QString>

// One host per config folder: `nimbo run` and `nimbo-app` both take this lock before
// they connect, so two hosts never append to the same readings log or fight over the
// widget snapshot. The lock dies with its process, so a crash leaves nothing to clean up.
class HostLock {
public:
    explicit HostLock(const QString& configDir);

    // Takes the lock without waiting; false when another live host holds it or the
    // folder cannot be written.
    bool tryLock();
    bool isLocked() const { return m_file.isLocked(); }
    void unlock() { m_file.unlock(); }
    // The file name of the program that holds the lock ("nimbo-app", "nimbo"); empty when
    // nobody holds it or the lock file cannot be read.
    QString holder() const;

    // "<config folder>/host.lock".
    static QString lockPath(const QString& configDir);
    // The local socket a running app listens on for this config folder, a path in
    // $XDG_RUNTIME_DIR: the second start of the app asks it to raise its window.
    static QString socketName(const QString& configDir);

private:
    QString m_dir;
    QLockFile m_file;
};
