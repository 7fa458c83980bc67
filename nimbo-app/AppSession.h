#pragma once

#include "AppHost.h"
#include "AppWindow.h"
#include "DesktopSession.h"
#include "SingleInstance.h"

#include "Host/ShutdownSignals.h"

#include <QTextStream>

#include <memory>
#include <optional>

// nimbo-app once its command line is read: the one host of the config folder, its window,
// the tray and the notices. The window shows first; the host starts once it has painted.
// A library class so that the benchmark of the window's start runs this very path.
class AppSession {
public:
    // Names the application for the desktop; right after the QApplication is made.
    static void nameApplication();
    // The product's font files, and the body's face as the application's font, so that Qt's
    // own inputs (fields, spin boxes, lists) read in the product's type as its texts do.
    static void loadFonts();

    AppSession();

    // Claims the config folder for this process. When another app holds it, the exit code:
    // 0 once that app was asked to show its window, 1 when it cannot be reached (said on err).
    std::optional<int> claim(QTextStream& err);
    // Builds the host, the window and the desktop's parts around them; claim() first.
    void open();
    // Shows the window; the host starts after its first paint.
    void show();

    AppWindow& window() { return *m_window; }

private:
    SingleInstance m_instance;
    std::unique_ptr<AppHost> m_app;
    std::unique_ptr<AppWindow> m_window;
    std::unique_ptr<DesktopSession> m_desktop;
    ShutdownSignals m_shutdown;
    bool m_hostStarted = false;
};
