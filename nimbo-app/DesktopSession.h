#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class AppHost;
class AppWindow;
class DesktopNotifier;
class HostNotices;
class HostTray;
class QAction;

// The app's window with the desktop's shared tray and notices: a click on the tray
// shows or hides the window, "Show Nimbo" brings it up, Quit ends the host, and closing
// the window leaves the app in the tray when the desktop has one. Notices stay quiet
// while the window is the active one, since it shows the same. The tray follows the
// host, which is rebuilt when the owner changes the server.
class DesktopSession : public QObject {
    Q_OBJECT

public:
    // notices: false where nobody sits at a desktop (offscreen), so nothing is sent.
    DesktopSession(AppHost& app, AppWindow& window, bool notices, QObject* parent = nullptr);
    ~DesktopSession() override;

    HostTray* tray() const { return m_tray.get(); }
    DesktopNotifier* notifier() const { return m_notifier.get(); }

private:
    void hostChanged();
    void followFocus();

    AppHost& m_app;
    AppWindow& m_window;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<HostNotices> m_notices;
    std::unique_ptr<HostTray> m_tray;
};
