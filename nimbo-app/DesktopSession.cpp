/*
 * Ties a tray icon and desktop notices to whichever host the app has at the moment. The
 * constructor calls the same rebuild that a host change triggers, so start-up and a change of
 * server take one path. The notifier stays for the session's whole life, while the tray and the
 * notices are made anew for each host; focus changes touch only the notifier's quiet flag.
 */
#include "DesktopSession.h"

#include "AppHost.h"
#include "AppWindow.h"

#include "NimboDesktop/DesktopNotifier.h"
#include "NimboDesktop/HostNotices.h"
#include "NimboDesktop/HostTray.h"

#include <QAction>
#include <QApplication>
#include <QWindow>

DesktopSession::DesktopSession(AppHost& app, AppWindow& window, bool notices, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_window(window)
{
    if (notices)
        m_notifier = std::make_unique<DesktopNotifier>();
    connect(&app, &AppHost::hostChanged, this, &DesktopSession::hostChanged);
    connect(qApp, &QApplication::focusWindowChanged, this, &DesktopSession::followFocus);
    hostChanged();
}

DesktopSession::~DesktopSession()
{
    // The notices and the tray hold the host; they go before it.
    m_notices.reset();
    m_tray.reset();
}

void DesktopSession::hostChanged()
{
    m_notices.reset();
    m_tray.reset();
    Host* host = m_app.host();
    // Without a host there is no tray icon to bring the window back, so closing it must not leave
    // the app hidden there.
    if (!host) {
        m_window.setCloseToTray(false);
        return;
    }
    const Clock now = [app = &m_app] { return app->now(); };
    m_tray = std::make_unique<HostTray>(*host, now);
    connect(m_tray.get(), &HostTray::activated, &m_window, &AppWindow::toggleVisible);
    connect(m_tray.get(), &HostTray::quitRequested, &m_window, &AppWindow::quitRequested);
    QAction* show = m_tray->addHostAction(QStringLiteral("Show Nimbo"));
    connect(show, &QAction::triggered, &m_window, &AppWindow::raiseWindow);
    m_window.setCloseToTray(m_tray->shown());
    if (m_notifier) {
        m_notifier->setFallback(m_tray->icon());
        m_notices = std::make_unique<HostNotices>(*host, *m_notifier, now);
    }
}

void DesktopSession::followFocus()
{
    if (m_notifier)
        m_notifier->setQuiet(m_window.isActiveWindow());
}
