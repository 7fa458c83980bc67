// How long the app's window takes to appear against a bare Qt Widgets window of the same
// size, both shown and painted once, in one run. Two ways:
// - in this process, in pairs, so only what the window itself builds and paints counts;
// - as whole processes from exec to the first paint, as the owner waits for the app, beside the
//   bare window with one line of text, on the offscreen platform and on an X server.
// Each comes in two states of the config folder: a first run (the window opens on setting
// up) and a set-up app with a server and a token (it opens on the check of the connection,
// which shows until the server answers, as an owner's window does at every start).
#include "AppSession.h"
#include "AppStart.h"
#include "AppWindow.h"
#include "FirstPaint.h"

#include "Foundation/HostSettings.h"
#include "Foundation/Paths.h"
#include "Host/HostLock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include "RatioReporter.h"

#include <optional>
#include <vector>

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

// The app as its main() starts it: the host on the config folder and the window shown, up to
// the window's first paint. The host starts after that paint, so it is left out.
double appWindow()
{
    QElapsedTimer clock;
    clock.start();
    AppHost app(appStartOptions());
    AppWindow window(app);
    FirstPaint watch(window);
    window.show();
    watch.wait();
    return static_cast<double>(clock.nsecsElapsed());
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

// A program's run from exec to its exit, which every helper reaches right after its
// window's first paint: its wall time, and the CPU time the kernel accounted to it.
struct Run {
    double wall = 0;
    double cpu = 0;
    Run& operator+=(const Run& other)
    {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
};

// Runs the program on the platform given (QT_QPA_PLATFORM); nothing when it failed.
std::optional<Run> runToEnd(const char* program, const QByteArray& platform)
{
    std::vector<QByteArray> variables { "QT_QPA_PLATFORM=" + platform };
    for (char** v = environ; *v; ++v) {
        if (!QByteArray(*v).startsWith("QT_QPA_PLATFORM="))
            variables.emplace_back(*v);
    }
    std::vector<char*> env;
    for (QByteArray& v : variables)
        env.push_back(v.data());
    env.push_back(nullptr);
    char* argv[] = { const_cast<char*>(program), nullptr };
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, env.data()) != 0)
        return std::nullopt;
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return Run { static_cast<double>(clock.nsecsElapsed()) / 1e9, seconds(usage.ru_utime) + seconds(usage.ru_stime) };
}

// The bare window, the same window with one line of text (the floor of any window that shows
// text) and the app, in turn each iteration, the order reversed every other one; the
// iteration's time is the app's. On the offscreen platform the window system does nothing,
// and the ratio of CPU times is the figure to quote, since wall time counts the neighbours on a
// shared machine. On an X server (DISPLAY, for instance under xvfb-run) the window is mapped
// and exposed as on an owner's desktop, and wall time is what the owner waits for.
void processWindowAppears(benchmark::State& state)
{
    const bool setUp = state.range(0) == 1;
    const bool display = state.range(1) == 1;
    if (display && qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X server: run this under xvfb-run -a");
        return;
    }
    const QByteArray platform = display ? "xcb" : "offscreen";
    const Folders folders(setUp);
    const char* const programs[]
        = { NIMBO_BIN_DIR "/bench/bare_window", NIMBO_BIN_DIR "/bench/text_window", NIMBO_BIN_DIR "/bench/app_window" };
    Run runs[3];
    int round = 0;
    for (auto _ : state) {
        const bool reversed = round++ % 2 == 1;
        for (int i = 0; i < 3; ++i) {
            const int which = reversed ? 2 - i : i;
            const std::optional<Run> run = runToEnd(programs[which], platform);
            // The app's helper ends without tearing down, which leaves the config folder's
            // lock behind; an app that was quit removed it, so the next start finds none.
            QFile::remove(HostLock::lockPath(Paths::configDir()));
            if (!run) {
                state.SkipWithError("a helper program failed");
                return;
            }
            runs[which] += *run;
            if (which == 2)
                state.SetIterationTime(run->wall);
        }
    }
    const Run& bare = runs[0];
    state.counters["cpuRatio"] = runs[2].cpu / bare.cpu;
    state.counters["wallRatio"] = runs[2].wall / bare.wall;
    state.counters["textCpuRatio"] = runs[1].cpu / bare.cpu;
    state.counters["textWallRatio"] = runs[1].wall / bare.wall;
    state.counters["bareCpuMs"] = bare.cpu * 1e3 / double(state.iterations());
    state.SetLabel(
        QStringLiteral("%1, %2").arg(QLatin1String(label(setUp)), display ? u"X server" : u"offscreen").toStdString());
}
BENCHMARK(processWindowAppears)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    AppSession::loadFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
