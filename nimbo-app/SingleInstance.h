#pragma once

#include "Host/HostLock.h"

#include <QObject>

// One app per config folder. The first start takes the host lock and, once its window has
// painted, listens on a local socket named after the folder; a second start finds the lock
// taken by an app and asks the first, through that socket, to raise its window.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        first, // this process is the host
        raisedOther, // another app runs and was asked to show its window
        otherHost, // another host (such as `nimbo run`) holds the folder
    };

    explicit SingleInstance(const QString& configDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    Outcome claim();
    // After a first claim: hears the second starts from now on (through the network
    // module, which this loads).
    void listen();

signals:
    void raiseRequested();

private:
    QString m_configDir;
    HostLock m_lock;
    bool m_listening = false;
};
