// nimbo-widget --render as a whole process, from exec to exit, against a bare Qt program
// that writes one filled rectangle to a PNG of the same size.
#include "RatioReporter.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace {
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QByteArray path(const char* name)
{
    return scratch().filePath(QString::fromLatin1(name)).toLocal8Bit();
}

void runToEnd(benchmark::State& state, std::vector<QByteArray> args)
{
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start the program");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program failed");
            return;
        }
    }
}

void BM_BarePng(benchmark::State& state)
{
    runToEnd(state, { QByteArray(NIMBO_BIN_DIR "/bench/bare_png"), path("bare.png") });
}
BENCHMARK(BM_BarePng)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NimboWidgetRender(benchmark::State& state)
{
    runToEnd(state,
        { QByteArray(NIMBO_BIN_DIR "/NimboWidget/nimbo-widget"), "--render", path("widget.png"), "--family", "medium",
            "--scale", "2", "--snapshot", path("snapshot.json") });
}
BENCHMARK(BM_NimboWidgetRender)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    {
        QFile snapshot(QString::fromLocal8Bit(path("snapshot.json")));
        if (!snapshot.open(QIODevice::WriteOnly))
            return 1;
        snapshot.write(
            R"({"soc":83.6,"rangeMi":241.7,"mood":"charging","locked":false,"name":"Red Car","updatedAt":787000000})");
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.real;
    if (t.count("BM_NimboWidgetRender") && t.count("BM_BarePng")) {
        const double ratio = t.at("BM_NimboWidgetRender") / t.at("BM_BarePng");
        std::printf("\ncold start: nimbo-widget --render / bare Qt PNG = %.2fx (target <= 1.5x: %s)\n", ratio,
            ratio <= 1.5 ? "met" : "MISSED");
    }
    return 0;
}
