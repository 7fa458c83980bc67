// The app's History place on a readings log of one million rows (generated into a
// temporary folder at start), against `nimbo history --json` on the same file in the
// same run:
//   first table   from loading the log to the month's sessions on screen / the command's
//                 whole run (a process: start, load, compute, print)
//   stall         the longest a 10 ms timer of the main thread fired late while the place
//                 copied and computed (milliseconds; the window answers within it)
#include "ChargingScreen.h"
#include "HistoryPlace.h"

#include "Foundation/SettingsStore.h"
#include "Host/Host.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Client/LiveService.h"

#include "RatioReporter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace {

constexpr std::size_t rowCount = 1'000'000;
constexpr double spacing = 30; // seconds between readings: all of them within the log's 400 days

// Readings as a car reports them: parked, driving and now and then charging at home.
void writeLog(const QString& path, Date end)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> jitter(0, 1);
    const Date start = end - spacing * double(rowCount);
    double soc = 80, odometer = 12'000, energy = 0;
    const QString states[] = { QStringLiteral("Disconnected"), QStringLiteral("Charging"), QStringLiteral("Complete") };
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk;
    for (std::size_t i = 0; i < rowCount; ++i) {
        LogRow r(Date::fromUnixMillis(std::round((start + spacing * double(i)).unixMillis())));
        const std::size_t phase = i % 600;
        const bool charging = phase >= 500;
        if (charging) {
            energy += 0.15;
            soc = std::min(100.0, soc + 0.2);
        } else {
            energy = 0;
            soc = std::max(10.0, soc - 0.05 * jitter(random));
            odometer += jitter(random) * 0.3;
        }
        r.soc = std::round(soc);
        r.rangeMi = std::round(soc * 3.1);
        r.charging = charging ? (phase >= 595 ? states[2] : states[1]) : states[0];
        r.energyAddedKwh = std::round(energy * 100) / 100;
        r.odometerMi = std::round(odometer * 1000) / 1000;
        r.tires = Tires { 2.875, 2.9, 2.85, 2.875 };
        r.version = QStringLiteral("2026.%1").arg(int(i / 200'000));
        r.atHome = true;
        r.fast = false;
        chunk.append(Json::encode(r).value()).append('\n');
        if (chunk.size() > (1 << 20)) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

struct Folder {
    QTemporaryDir dir;
    Date end = systemNow();
    QString log = dir.filePath(QStringLiteral("data/readings.jsonl"));
    Folder()
    {
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        QDir(dir.path()).mkpath(QStringLiteral("config"));
        writeLog(log, end);
    }
};

Folder& folder()
{
    static Folder instance;
    return instance;
}

double commandSeconds(Folder& f)
{
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIMBO_DATA_DIR"), f.dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("NIMBO_CONFIG_DIR"), f.dir.filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("NIMBO_SERVER"));
    run.setProcessEnvironment(env);
    run.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    run.start(QStringLiteral(NIMBO_BIN_DIR "/nimbo/nimbo"), { QStringLiteral("history"), QStringLiteral("--json") });
    if (!run.waitForFinished(600'000) || run.exitCode() != 0)
        qFatal("nimbo history failed: %s", run.readAllStandardError().constData());
    return double(clock.nsecsElapsed()) / 1e9;
}

void firstTable(benchmark::State& state)
{
    Folder& f = folder();
    QNetworkAccessManager network;
    double command = 0, place = 0, stall = 0;
    for (auto _ : state) {
        command += commandSeconds(f);

        QElapsedTimer clock;
        clock.start();
        // Nothing listens there: the receipts fail at once and the table does not wait on them.
        auto service = std::make_shared<LiveService>(QUrl(QStringLiteral("http://127.0.0.1:9")), &network);
        Host::Options options;
        options.link = service;
        options.service = service;
        options.defaults = std::make_shared<MemorySettingsStore>();
        options.shared = std::make_shared<MemorySettingsStore>();
        options.readingsPath = f.log;
        Host host(std::move(options));
        HistoryPlace history;
        history.resize(760, 640);
        history.show();

        qint64 late = 0;
        QElapsedTimer ticks;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            late = std::max(late, ticks.restart() - 10);
        });
        bool rowsIn = false, shown = false;
        QObject::connect(&history, &HistoryPlace::rowsChanged, [&] { rowsIn = true; });
        QObject::connect(history.charging(), &ChargingScreen::computed, [&] { shown = shown || rowsIn; });
        ticks.start();
        tick.start();
        history.setHost(&host, { service->base(), service, service });
        while (!shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        place += double(clock.nsecsElapsed()) / 1e9;
        stall = std::max(stall, double(late));
        tick.stop();
    }
    state.counters["command_s"] = command / double(state.iterations());
    state.counters["place_s"] = place / double(state.iterations());
    state.counters["ratio"] = place / command;
    state.counters["stall_ms"] = stall;
}

} // namespace

BENCHMARK(firstTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nfirst table / nimbo history --json: %.2f (target 1.5 or less); longest main-thread stall %.0f ms "
                "(target under 100)\n",
        double(reporter.counters["ratio"]), double(reporter.counters["stall_ms"]));
    benchmark::Shutdown();
    return 0;
}
