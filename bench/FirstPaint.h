#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdlib>

// Watches a window for its first paint. Qt paints a window's whole tree within one event,
// so once that event has been handled the window is drawn.
class FirstPaint : public QObject {
public:
    // With exit, the process ends right after the first paint, before anything queued
    // during that paint runs and without tearing down: a program's start ends there.
    explicit FirstPaint(QWidget& window, bool exit = false)
        : m_exit(exit)
    {
        window.installEventFilter(this);
    }

    bool painted = false;

    // Processes events until the window has been painted.
    void wait()
    {
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            if (m_exit)
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] { std::_Exit(0); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_exit;
};
