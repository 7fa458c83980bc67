#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

// Watches a window for its first paint. Qt paints a window's whole tree within one event,
// so once that event has been handled the window is drawn.
class FirstPaint : public QObject {
public:
    // With quit, the event loop ends right after the first paint.
    explicit FirstPaint(QWidget& window, bool quit = false)
        : m_quit(quit)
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
            if (m_quit)
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_quit;
};
