#pragma once

#include <QObject>

class Host;
class QMenu;
class QSystemTrayIcon;

// The host in the system tray, where the desktop has one: the glyph of the car's mood
// and level, a tooltip with the connection's progress line and the battery, and a menu
// with the fix for the current problem, the owner's own reads and the safe commands.
class HostTray : public QObject {
    Q_OBJECT

public:
    // Shows nothing when the desktop has no tray.
    explicit HostTray(Host& host, QObject* parent = nullptr);
    ~HostTray() override;

    bool shown() const { return m_icon != nullptr; }

private:
    void update();
    void rebuildMenu();

    Host& m_host;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
};
