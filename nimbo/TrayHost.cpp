// nimbo-tray: `nimbo run` on a desktop. nimbo becomes this program when a desktop session
// is there, so the host gets the tray, the desktop's notices and its browser, while nimbo
// itself needs no more than Qt Core. It takes the arguments of `nimbo run`.
#include "RunHost.h"

#include "Foundation/Paths.h"
#include "Foundation/TerminalText.h"
#include "Foundation/Version.h"
#include "Host/Host.h"
#include "NimboDesktop/DesktopNotifier.h"
#include "NimboDesktop/HostNotices.h"
#include "NimboDesktop/HostTray.h"

#include <QApplication>
#include <QDesktopServices>

#include <memory>

namespace {

// Notices only where someone sits at a desktop: a host drawn offscreen has its log.
struct DesktopParts {
    explicit DesktopParts(Host& host)
        : tray(host)
    {
        if (QGuiApplication::platformName() == u"offscreen" || QGuiApplication::platformName() == u"minimal")
            return;
        notifier = std::make_unique<DesktopNotifier>();
        notifier->setFallback(tray.icon());
        notices = std::make_unique<HostNotices>(host, *notifier);
    }
    HostTray tray;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<HostNotices> notices;
};

} // namespace

int main(int argc, char** argv)
{
    Paths::prepareRuntimeDir();
    QApplication app(argc, argv);
    TerminalText::escapeLogLines();
    // The host's files and messages are nimbo's.
    QCoreApplication::setApplicationName(QStringLiteral("nimbo"));
    QCoreApplication::setApplicationVersion(Version::number());
    const auto request = RunHost::parse(QCoreApplication::arguments().mid(1));
    if (const int* exit = std::get_if<int>(&request))
        return *exit;
    RunHost::Desktop desktop;
    desktop.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    desktop.attach = [](Host& host, std::function<void()> stop) -> std::shared_ptr<void> {
        auto parts = std::make_shared<DesktopParts>(host);
        QObject::connect(&parts->tray, &HostTray::quitRequested, &host, [stop] { stop(); });
        return parts;
    };
    return RunHost::run(std::get<RunHost::Request>(request), desktop);
}
