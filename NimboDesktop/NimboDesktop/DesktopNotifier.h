#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

#include <map>
#include <optional>
#include <utility>
#include <vector>

class QDBusPendingCallWatcher;

// One desktop notification: what happened, in a title and a sentence, and the choices
// the owner can make from it.
struct Notice {
    // A later notice with the same key replaces this one on screen.
    QString key;
    QString title;
    QString body;
    // (action key, button label); shown where the notification server has buttons.
    std::vector<std::pair<QString, QString>> actions;
    // Needs the owner: stays up until dismissed where the desktop allows.
    bool urgent = false;
};

// Sends notices to the desktop's notification server (org.freedesktop.Notifications on
// the session bus), with buttons where the server supports them. Where no server
// answers, the tray icon's balloon shows the title and the sentence.
//
// Main thread only. Never waits for the bus: every call is asynchronous.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // The icon whose balloon stands in for a missing notification server.
    void setFallback(QSystemTrayIcon* icon) { m_fallback = icon; }

    // While quiet, notices are dropped: the app's window has the focus and shows the same.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool quiet() const { return m_quiet; }

    void notify(const Notice& notice);

    // What the server said it can do ("actions", "body", ...), once it answered.
    const std::optional<QStringList>& capabilities() const { return m_capabilities; }

signals:
    // The owner chose a button of a notice, or clicked the notice itself ("default").
    void actionInvoked(const QString& notice, const QString& action);
    // A notice was shown (false: quiet, or nothing could show it).
    void delivered(const QString& notice, bool shown);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    void sent(QDBusPendingCallWatcher* watcher, const Notice& notice);
    bool showBalloon(const Notice& notice);

    QDBusConnection m_bus;
    QPointer<QSystemTrayIcon> m_fallback;
    bool m_quiet = false;
    std::optional<QStringList> m_capabilities;
    // Server ids of the notices on screen, by notice key, and back.
    std::map<QString, uint> m_ids;
    std::map<uint, QString> m_keys;
    QString m_balloonKey;
};
