#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "Foundation/Date.h"

#include <functional>
#include <map>
#include <vector>

class Host;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

// The host in the system tray, where the desktop has one: the glyph of the car's mood
// and level; a tooltip and the top of the menu with the car (name, battery, range, mood
// and the reading's age); then what waits for the owner (the fix for the current
// problem, proposals to confirm or decline, scheduled commands to undo), the owner's
// own reads and the safe commands, the host's own entries, and Quit.
//
// The menu is updated in place, entry by entry and only where something changed, so an
// open menu stays open while the car charges or drives.
class HostTray : public QObject {
    Q_OBJECT

public:
    // The icon appears only when the desktop has a tray; the menu and the tooltip are
    // kept all the same, so the host can show them elsewhere.
    explicit HostTray(Host& host, Clock now = systemNow, QObject* parent = nullptr);
    ~HostTray() override;

    bool shown() const { return m_icon != nullptr; }
    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }
    QString toolTip() const { return m_toolTip; }

    // An entry of the host's own, just above Quit (the app's "Show Nimbo"). The tray
    // owns it; the host keeps its text current and handles its trigger.
    QAction* addHostAction(const QString& text);

    // Reads the car, the store and the clock again; the tray also does this by itself on
    // every change and as ages and undo windows run out.
    void update();

signals:
    // The icon itself was clicked (not for its menu): the app shows or hides its window.
    void activated();
    // The owner chose Quit.
    void quitRequested();

private:
    // One line of the menu, as data. The key keeps its action across updates.
    struct Entry {
        QString key;
        QString text;
        bool enabled = true;
        bool separator = false;
        std::function<void()> run;
    };
    std::vector<Entry> entries(Date now) const;
    void syncMenu(const std::vector<Entry>& wanted);
    void scheduleNextChange(Date now);

    Host& m_host;
    Clock m_now;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QString m_toolTip;
    std::map<QString, QAction*> m_actions;
    std::map<QString, std::function<void()>> m_runs;
    std::vector<QPointer<QAction>> m_hostActions;
    QAction* m_hostSeparator = nullptr;
    QAction* m_quitSeparator = nullptr;
    QAction* m_quit = nullptr;
    qint64 m_glyphKey = -1;
    QTimer* m_ages = nullptr;
    QTimer* m_undoEnds = nullptr;
};
