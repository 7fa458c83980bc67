// The app's History place on a readings log of one million rows (generated into a
// temporary folder at start), against `nimbo history --json` on the same file in the
// same run:
//   first table   from loading the log to the month's sessions on screen / the command's
//                 whole run (a process: start, load, compute, print)
//   stall         the longest a 10 ms timer of the main thread fired late while the log
//                 loaded and the place computed (milliseconds; the window answers within it)
// and nimbo-app itself on the same log against the reference server (bench/history_visits:
// History opened once the car shows, left and opened again), against `nimbo run` on a copy
// of the log:
//   visits        the longest the app's main thread stalled in its first 20 s, from the
//                 window's first paint; the time to History's month; its resident memory
//                 once History was shown / that of `nimbo run` once it has read the log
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include <signal.h>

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

// The reference server, with a set-up car, for as long as this lives.
struct Server {
    QTemporaryDir dir;
    QProcess process;
    QString base, token;
    Server()
    {
        const QString tokenFile = dir.filePath(QStringLiteral("token"));
        process.start(QStringLiteral(NIMBO_BIN_DIR "/nimbo-server/nimbo-server"),
            { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("3"),
                QStringLiteral("--token-file"), tokenFile });
        static const QRegularExpression listening(QStringLiteral("Listening on (\\S+)"));
        QString out;
        while (!listening.match(out).hasMatch() && process.waitForReadyRead(10'000))
            out += QString::fromUtf8(process.readAllStandardOutput());
        base = listening.match(out).captured(1);
        QFile file(tokenFile);
        if (base.isEmpty() || !file.open(QIODevice::ReadOnly))
            qFatal("nimbo-server did not start: %s", qPrintable(out));
        token = QString::fromUtf8(file.readAll()).trimmed();
    }
    ~Server()
    {
        process.kill();
        process.waitForFinished();
    }
};

// A config folder that names the server and a data folder with a copy of the log: the
// programs append to it.
QProcessEnvironment folders(const QTemporaryDir& dir, const QString& log, const Server& server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString config = dir.filePath(QStringLiteral("config")), data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(config);
    QDir().mkpath(data);
    if (!QFile::copy(log, data + QStringLiteral("/readings.jsonl")))
        qFatal("cannot copy the log into %s", qPrintable(data));
    env.insert(QStringLiteral("NIMBO_CONFIG_DIR"), config);
    env.insert(QStringLiteral("NIMBO_DATA_DIR"), data);
    env.insert(QStringLiteral("NIMBO_DEVICE_TOKEN"), server.token);
    QProcess set;
    set.setProcessEnvironment(env);
    set.start(QStringLiteral(NIMBO_BIN_DIR "/nimbo/nimbo"),
        { QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("server"), server.base });
    if (!set.waitForFinished(30'000) || set.exitCode() != 0)
        qFatal("nimbo settings set server failed: %s", set.readAllStandardError().constData());
    return env;
}

double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// `nimbo run`'s resident memory once it holds the log: when it has stopped growing for two
// seconds.
double runResidentMb(const QString& log, const Server& server)
{
    QTemporaryDir dir;
    QProcess run;
    run.setProcessEnvironment(folders(dir, log, server));
    run.setStandardOutputFile(QProcess::nullDevice());
    run.setStandardErrorFile(QProcess::nullDevice());
    run.start(QStringLiteral(NIMBO_BIN_DIR "/nimbo/nimbo"), { QStringLiteral("run") });
    if (!run.waitForStarted(10'000))
        qFatal("nimbo run did not start");
    double last = 0;
    for (int steady = 0, i = 0; steady < 10 && i < 300; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double now = residentMb(run.processId());
        steady = now > 0 && std::fabs(now - last) < 0.5 ? steady + 1 : 0;
        last = now;
    }
    ::kill(pid_t(run.processId()), SIGTERM);
    run.waitForFinished(30'000);
    return last;
}

void appVisits(benchmark::State& state)
{
    Folder& f = folder();
    Server server;
    double stall = 0, shown = 0, again = 0, rss = 0, hwm = 0, runRss = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcess app;
        app.setProcessEnvironment(folders(dir, f.log, server));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(NIMBO_BIN_DIR "/bench/history_visits"), { QStringLiteral("20") });
        if (!app.waitForFinished(120'000) || app.exitCode() != 0)
            qFatal("history_visits failed (%d): %s", app.exitCode(), app.readAllStandardOutput().constData());
        const QJsonObject figures = QJsonDocument::fromJson(app.readAllStandardOutput()).object();
        stall = std::max(stall, figures[QStringLiteral("stallMs")].toDouble());
        shown += figures[QStringLiteral("shownS")].toDouble();
        again += figures[QStringLiteral("againS")].toDouble();
        rss = std::max(rss, figures[QStringLiteral("rssMb")].toDouble());
        hwm = std::max(hwm, figures[QStringLiteral("hwmMb")].toDouble());
        runRss = std::max(runRss, runResidentMb(f.log, server));
    }
    const double n = double(state.iterations());
    state.counters["app_stall_ms"] = stall;
    state.counters["shown_s"] = shown / n;
    state.counters["again_s"] = again / n;
    state.counters["rss_mb"] = rss;
    state.counters["hwm_mb"] = hwm;
    state.counters["run_rss_mb"] = runRss;
    state.counters["rss_ratio"] = rss / runRss;
}

} // namespace

BENCHMARK(firstTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(appVisits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    if (reporter.counters.count("app_stall_ms"))
        std::printf("nimbo-app: longest stall %.0f ms (target 100 or less); %.0f MB once History was shown (target 200 "
                    "or less), %.2fx nimbo run's %.0f MB (target 1.3x or less)\n",
            double(reporter.counters["app_stall_ms"]), double(reporter.counters["rss_mb"]),
            double(reporter.counters["rss_ratio"]), double(reporter.counters["run_rss_mb"]));
    benchmark::Shutdown();
    return 0;
}
