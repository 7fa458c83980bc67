#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM delivered as a signal on the event loop, so a long-running program
// stops between two steps of its work instead of in the middle of a write. One instance
// per process; the default handlers come back when it is destroyed.
class ShutdownSignals : public QObject {
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

signals:
    // `number` is the POSIX signal number.
    void requested(int number);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
