// How long the app's window takes to appear against a bare Qt Widgets window of the same
// size, both shown and painted once, in one run. Two ways:
// - in this process, in pairs, so only what the window itself builds and paints counts;
// - as whole processes from exec to the first paint, as the owner waits for the app.
// Each comes in two states of the config folder: a first run (the window opens on setting
// up) and a set-up app (it opens on the car, which has not been read yet).
#include "AppStart.h"
#include "AppWindow.h"
#include "FirstPaint.h"

#include "Foundation/HostSettings.h"
#include "NimboWidget/NimboWidgetView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include "RatioReporter.h"

#include <spawn.h>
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

// The app as its main() starts it: the host on the config folder, the window shown and
// the host started, up to the window's first paint.
double appWindow()
{
    QElapsedTimer clock;
    clock.start();
    AppHost app(appStartOptions());
    AppWindow window(app);
    FirstPaint watch(window);
    window.show();
    app.start();
    watch.wait();
    const double took = static_cast<double>(clock.nsecsElapsed());
    app.stop();
    return took;
}

const char* label(bool setUp)
{
    return setUp ? "set up: the car" : "first run: setting up";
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

// Seconds a program takes from exec to its exit, which both helpers reach right after
// their window's first paint.
double runToEnd(const char* program)
{
    char* argv[] = { const_cast<char*>(program), nullptr };
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// Both programs in turn each iteration; the iteration's time is the app's.
void processWindowAppears(benchmark::State& state)
{
    const bool setUp = state.range(0) == 1;
    const Folders folders(setUp);
    double bare = 0, app = 0;
    for (auto _ : state) {
        const double b = runToEnd(NIMBO_BIN_DIR "/bench/bare_window");
        const double a = runToEnd(NIMBO_BIN_DIR "/bench/app_window");
        if (a < 0 || b < 0) {
            state.SkipWithError("a helper program failed");
            return;
        }
        bare += b;
        app += a;
        state.SetIterationTime(a);
    }
    state.counters["ratio"] = app / bare;
    state.counters["bareMs"] = bare * 1e3 / double(state.iterations());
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
