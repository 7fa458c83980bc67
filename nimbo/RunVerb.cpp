// nimbo run: the host itself runs here, with Qt Core alone, where no desktop session is
// there to show a tray; on a desktop this process becomes nimbo-tray, which runs the
// same host with the tray.
#include "CompanionProgram.h"
#include "RunHost.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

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

// Replaces this process with nimbo-tray: the pid, the streams, the signals and the
// single-host lock to come stay this process's own, as a service manager expects.
// Returns only when that fails.
int becomeTrayHost(const QStringList& args)
{
    const Result<QString> program = CompanionProgram::find(QStringLiteral("nimbo-tray"));
    if (!program) {
        QTextStream(stderr) << "nimbo run: " << program.error().message << '\n';
        return 1;
    }
    std::vector<QByteArray> words { QFile::encodeName(*program) };
    for (const QString& arg : args)
        words.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    QTextStream(stderr) << "nimbo run: Cannot start " << *program << ": " << std::strerror(errno) << '\n';
    return 1;
}

} // namespace

int runRun(const QStringList& args)
{
    const auto request = RunHost::parse(args);
    if (const int* exit = std::get_if<int>(&request))
        return *exit;
    if (desktopSession())
        return becomeTrayHost(args);
    return RunHost::run(std::get<RunHost::Request>(request));
}
