// nimbo run: the host itself runs here, with Qt Core alone, where no desktop session is
// there to show a tray; on a desktop this process becomes nimbo-tray, which runs the
// same host with the tray.
#include "RunHost.h"

#include "Foundation/CompanionProgram.h"

namespace {

// A desktop session is there when Qt would draw on one: the platform asked for is not a
// windowless one, or, with none asked for, a display is set.
bool desktopSession()
{
#ifdef Q_OS_DARWIN
    return true;
#else
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(':').first();
    if (platform == "offscreen" || platform == "minimal")
        return false;
    return !platform.isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

} // namespace

int runRun(const QStringList& args)
{
    const auto request = RunHost::parse(args);
    if (const int* exit = std::get_if<int>(&request))
        return *exit;
    if (desktopSession())
        // nimbo-tray takes this process's place: the pid, the streams, the signals and the
        // single-host lock to come stay its own, as a service manager expects.
        return CompanionProgram::become(QStringLiteral("nimbo-tray"), args, QStringLiteral("nimbo run"));
    return RunHost::run(std::get<RunHost::Request>(request));
}
