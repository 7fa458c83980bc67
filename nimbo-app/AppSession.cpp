#include "AppSession.h"

#include "Keychain.h"

#include "CarStore/WidgetSnapshot.h"
#include "Design/Type.h"
#include "Foundation/Paths.h"
#include "Foundation/SettingsStore.h"
#include "Foundation/Version.h"
#include "NimboWidget/NimboWidgetView.h"
#include "ReadingsLog/ReadingsLog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>

#include <chrono>
#include <utility>

void AppSession::nameApplication()
{
    QApplication::setApplicationName(QStringLiteral("nimbo-app"));
    QApplication::setApplicationVersion(Version::number());
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.nimbo.Nimbo"));
    QApplication::setQuitOnLastWindowClosed(false);
}

void AppSession::loadFonts()
{
    NimboWidget::registerWidgetFonts();
    QApplication::setFont(Type::font(TypeToken::body));
    QApplication::setFont(Type::font(TypeToken::label), "QTipLabel");
}

AppSession::AppSession()
    : m_instance(Paths::configDir())
{
}

std::optional<int> AppSession::claim(QTextStream& err)
{
    switch (m_instance.claim()) {
    case SingleInstance::Outcome::first:
        return std::nullopt;
    case SingleInstance::Outcome::raisedOther:
        return 0;
    case SingleInstance::Outcome::otherHost:
        err << "nimbo-app: A Nimbo host already runs for " << Paths::configDir() << "; stop it first.\n";
        return 1;
    }
    return 1;
}

void AppSession::open()
{
    AppHost::Options options;
    options.defaults = std::shared_ptr<SettingsStore>(FileSettingsStore::app());
    options.shared = std::shared_ptr<SettingsStore>(FileSettingsStore::suite(WidgetSnapshot::suite));
    options.readingsPath = ReadingsLog::defaultURL();
    options.keychain = std::make_shared<SecretServiceKeychain>();
    options.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    m_app = std::make_unique<AppHost>(std::move(options));
    m_window = std::make_unique<AppWindow>(*m_app);
    AppHost* app = m_app.get();
    AppWindow* window = m_window.get();
    QObject::connect(&m_instance, &SingleInstance::raiseRequested, window, &AppWindow::raiseWindow);
    QObject::connect(window, &AppWindow::quitRequested, app, [] { QApplication::quit(); });
    // However the quit came (the desktop's logout asks the application directly).
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, app, [app, window] {
        window->saveGeometryNow();
        app->stop();
    });
    // Notices only where someone sits at a desktop.
    const QString platform = QGuiApplication::platformName();
    m_desktop = std::make_unique<DesktopSession>(*app, *window, platform != u"offscreen" && platform != u"minimal");
    QObject::connect(&m_shutdown, &ShutdownSignals::requested, window, &AppWindow::quitRequested);
}

void AppSession::show()
{
    // The host's start reads the readings log and opens the connection: the window shows
    // first, on the check of the connection that the start then makes. A window that the
    // desktop maps minimised or on a hidden workspace may not paint for a long time; the
    // host starts a second later then. A second start of the app is heard from then on.
    const auto startHost = [this] {
        if (std::exchange(m_hostStarted, true))
            return;
        m_instance.listen();
        (void)m_app->start(); // a failure shows on setting up
    };
    QObject::connect(m_window.get(), &AppWindow::firstPainted, m_app.get(), startHost, Qt::SingleShotConnection);
    QTimer::singleShot(std::chrono::seconds(1), m_app.get(), startHost);
    m_window->show();
}
