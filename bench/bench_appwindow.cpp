// How long the app's window takes to appear against a bare Qt Widgets window of the same
// size, both shown and painted once, in one run. Two ways:
// - in this process, in pairs, so only what the window itself builds and paints counts;
// - as whole processes from exec to the first paint, as the owner waits for the app.
// Each comes in two states of the config folder: a first run (the window opens on setting
// up) and a set-up app with a server and a token (it opens on the check of the connection,
// which shows until the server answers, as an owner's window does at every start).
#include "AppStart.h"
#include "AppWindow.h"
#include "FirstPaint.h"

#include "Foundation/HostSettings.h"
#include "Foundation/Paths.h"
#include "Host/HostLock.h"
#include "NimboWidget/NimboWidgetView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include "RatioReporter.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

const QSize windowSize(760, 640);

// A config folder of the state asked for, named by NIMBO_CONFIG_DIR for this process and
// the programs it starts. The server refuses at once: nothing waits on it.
class Folders {
public:
    explicit Folders(bool setUp)
    {
        qputenv("NIMBO_CONFIG_DIR", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("NIMBO_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toUtf8());
        if (setUp) {
            (void)HostSettings(*FileSettingsStore::app())
                .set(QStringLiteral("server"), QStringLiteral("http://127.0.0.1:9"));
            qputenv("NIMBO_DEVICE_TOKEN", "bench-token");
        } else {
            qunsetenv("NIMBO_DEVICE_TOKEN");
        }
    }

private:
    QTemporaryDir m_dir;
};

// Nanoseconds from nothing to a painted bare window.
double bareWindow()
{
    QElapsedTimer clock;
    clock.start();
    QWidget window;
    window.resize(windowSize);
    FirstPaint watch(window);
    window.show();
    watch.wait();
    return static_cast<double>(clock.nsecsElapsed());
}

// The app as its main() starts it: the host on the config folder and the window shown, the
// host started once the window has painted; up to that first paint.
double appWindow()
{
    QElapsedTimer clock;
    clock.start();
    AppHost app(appStartOptions());
    AppWindow window(app);
    FirstPaint watch(window);
    QObject::connect(&window, &AppWindow::firstPainted, &app, &AppHost::start, Qt::SingleShotConnection);
    window.show();
    watch.wait();
    const double took = static_cast<double>(clock.nsecsElapsed());
    app.stop();
    return took;
}

const char* label(bool setUp)
{
    return setUp ? "set up: checking" : "first run: setting up";
}

// Both windows in turn each iteration; the iteration's time is the app's.
void windowAppears(benchmark::State& state)
{
    const bool setUp = state.range(0) == 1;
    const Folders folders(setUp);
    // The first showing of each pays for what a process does once (styles, font lookups,
    // the platform's first window); it is reported on its own.
    const double firstBare = bareWindow();
    const double firstApp = appWindow();
    double bare = 0, app = 0;
    for (auto _ : state) {
        bare += bareWindow();
        const double took = appWindow();
        app += took;
        state.SetIterationTime(took / 1e9);
    }
    state.counters["ratio"] = app / bare;
    state.counters["bareMs"] = bare / 1e6 / double(state.iterations());
    state.counters["firstRatio"] = firstApp / firstBare;
    state.SetLabel(label(setUp));
}
BENCHMARK(windowAppears)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A program's run from exec to its exit, which both helpers reach right after their
// window's first paint: its wall time, and the CPU time the kernel accounted to it.
struct Run {
    double wall = -1;
    double cpu = -1;
};

Run runToEnd(const char* program)
{
    char* argv[] = { const_cast<char*>(program), nullptr };
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return {};
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return { static_cast<double>(clock.nsecsElapsed()) / 1e9, seconds(usage.ru_utime) + seconds(usage.ru_stime) };
}

// Both programs in turn each iteration; the iteration's time is the app's. The machine is
// shared, so the ratio of CPU times is the figure to quote; wall time counts the neighbours.
void processWindowAppears(benchmark::State& state)
{
    const bool setUp = state.range(0) == 1;
    const Folders folders(setUp);
    Run bare, app;
    bare.wall = bare.cpu = app.wall = app.cpu = 0;
    for (auto _ : state) {
        const Run b = runToEnd(NIMBO_BIN_DIR "/bench/bare_window");
        const Run a = runToEnd(NIMBO_BIN_DIR "/bench/app_window");
        // The helper ends without tearing down, which leaves the config folder's lock behind;
        // an app that was quit removed it, so the owner's next start finds none to clear.
        QFile::remove(HostLock::lockPath(Paths::configDir()));
        if (a.wall < 0 || b.wall < 0) {
            state.SkipWithError("a helper program failed");
            return;
        }
        bare.wall += b.wall;
        bare.cpu += b.cpu;
        app.wall += a.wall;
        app.cpu += a.cpu;
        state.SetIterationTime(a.wall);
    }
    state.counters["cpuRatio"] = app.cpu / bare.cpu;
    state.counters["wallRatio"] = app.wall / bare.wall;
    state.counters["bareCpuMs"] = bare.cpu * 1e3 / double(state.iterations());
    state.SetLabel(label(setUp));
}
BENCHMARK(processWindowAppears)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    NimboWidget::registerWidgetFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
