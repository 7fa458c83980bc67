// The readings log at the size owners reach after years: one million rows (about
// 300 MB), generated into a temporary folder when the benchmark starts. Each figure is
// a ratio against a baseline measured in the same run:
//   load      loading into ReadingsLog / reading the file's bytes into memory
//   bytes/row heap held by the loaded rows, per row
//   sessions  Ledger.sessions over the rows / sorting their timestamps alone
//   append    appending one row to the big log / to a log of a thousand rows: in the
//             steady state, the first append after the load (which prunes), and the slowest
#include "History/Ledger.h"
#include "ReadingsLog/ReadingsLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <malloc.h>
#include <random>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t bigRows = 1'000'000;
constexpr std::size_t smallRows = 1'000;
constexpr double spacing = 90; // seconds between readings: about 2.9 years in all

using Clocked = std::chrono::steady_clock;

double seconds(Clocked::time_point from)
{
    return std::chrono::duration<double>(Clocked::now() - from).count();
}

// Readings as a car reports them: parked, driving, charging at home now and then at a
// fast charger, a software update every few months.
std::vector<LogRow> makeRows(std::size_t n, Date end)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> jitter(0, 1);
    std::vector<LogRow> rows;
    rows.reserve(n);
    const Date start = end - spacing * double(n);
    double soc = 80, odometer = 12'000, energy = 0;
    const QString states[] = { QStringLiteral("Disconnected"), QStringLiteral("Charging"), QStringLiteral("Complete") };
    for (std::size_t i = 0; i < n; ++i) {
        // Times come from the server in milliseconds.
        const double millis = std::round((start + spacing * double(i)).unixMillis() + jitter(random) * 1000);
        LogRow r(Date::fromUnixMillis(millis));
        const std::size_t phase = i % 200;
        const bool charging = phase >= 150;
        if (charging) {
            energy += 0.4 + jitter(random) * 0.1;
            soc = std::min(100.0, soc + 0.5);
        } else {
            energy = phase < 150 && i % 200 == 0 ? 0 : energy;
            soc = std::max(10.0, soc - 0.2 * jitter(random));
            odometer += jitter(random) * 0.8;
        }
        r.soc = std::round(soc);
        r.usableSoc = std::round(soc) - 1;
        r.rangeMi = std::round(soc * 3.1 * 100) / 100;
        r.chargeLimit = 80;
        r.charging = charging ? (phase >= 195 ? states[2] : states[1]) : states[0];
        r.energyAddedKwh = std::round(energy * 100) / 100;
        r.chargerPowerKw = charging ? 7.0 + std::round(jitter(random) * 10) / 10 : 0.0;
        r.fast = i % 2000 >= 1950;
        r.odometerMi = std::round(odometer * 1e6) / 1e6;
        r.tires = Tires { 2.875, 2.9, 2.85 + std::round(jitter(random) * 4) / 100, 2.875 };
        r.version = QStringLiteral("2024.%1.%2").arg(8 + int(i / 150'000)).arg(int(i / 50'000) % 10);
        r.updateStatus = QString();
        r.updateVersion = QString();
        r.atHome = i % 2000 < 1900;
        rows.push_back(r);
    }
    return rows;
}

struct Files {
    QTemporaryDir dir;
    Date end = systemNow();
    QString big = dir.filePath(QStringLiteral("big.jsonl"));
    QString small = dir.filePath(QStringLiteral("small.jsonl"));
    qint64 bigBytes = 0;

    Files()
    {
        const auto rows = makeRows(bigRows, end);
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        QByteArray chunk;
        for (const LogRow& r : rows) {
            chunk.append(Json::encode(r).value()).append('\n');
            if (chunk.size() > (1 << 20)) {
                f.write(chunk);
                chunk.clear();
            }
        }
        f.write(chunk);
        bigBytes = f.size();
        f.close();
        QFile::copy(big, small);
        QFile s(small);
        s.resize(0);
        s.open(QIODevice::WriteOnly);
        for (const LogRow& r : makeRows(smallRows, end))
            s.write(Json::encode(r).value() + '\n');
    }
};

Files& files()
{
    static Files instance;
    return instance;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

std::size_t heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void load(benchmark::State& state)
{
    Files& f = files();
    double base = 0, subject = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto t0 = Clocked::now();
        {
            QByteArray bytes = readBytes(f.big);
            benchmark::DoNotOptimize(bytes.data());
        }
        base += seconds(t0);
        t0 = Clocked::now();
        {
            ReadingsLog log(f.big, [&] { return f.end; });
            log.waitUntilLoaded();
            rows = log.rows().size();
            benchmark::DoNotOptimize(rows);
        }
        const double took = seconds(t0);
        subject += took;
        state.SetIterationTime(took);
    }
    state.counters["ratio"] = subject / base;
    state.counters["readMs"] = base * 1000 / double(state.iterations());
    state.counters["rows"] = double(rows);
    state.counters["MB"] = double(f.bigBytes) / 1e6;
}
BENCHMARK(load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void memory(benchmark::State& state)
{
    Files& f = files();
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        ReadingsLog log(f.big, [&] { return f.end; });
        log.waitUntilLoaded();
        const std::size_t after = heapInUse();
        state.counters["bytesPerRow"] = double(after - before) / double(log.rows().size());
        state.counters["sizeofLogRow"] = double(sizeof(LogRow));
    }
}
BENCHMARK(memory)->Unit(benchmark::kMillisecond)->Iterations(1);

void sessions(benchmark::State& state)
{
    Files& f = files();
    ReadingsLog log(f.big, [&] { return f.end; });
    log.waitUntilLoaded();
    const LogRows rows = log.rows();
    double base = 0, subject = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        auto t0 = Clocked::now();
        {
            std::vector<double> times(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                times[i] = rows[i].at.secondsSinceReference;
            std::sort(times.begin(), times.end());
            benchmark::DoNotOptimize(times.data());
        }
        base += seconds(t0);
        t0 = Clocked::now();
        found = Ledger::sessions(rows).size();
        const double took = seconds(t0);
        subject += took;
        state.SetIterationTime(took);
    }
    state.counters["ratio"] = subject / base;
    state.counters["sessions"] = double(found);
}
BENCHMARK(sessions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void append(benchmark::State& state)
{
    Files& f = files();
    // Appends go to copies, so the big file stays as generated.
    const QString bigCopy = f.dir.filePath(QStringLiteral("big-append.jsonl"));
    const QString smallCopy = f.dir.filePath(QStringLiteral("small-append.jsonl"));
    QFile::remove(bigCopy);
    QFile::remove(smallCopy);
    QFile::copy(f.big, bigCopy);
    QFile::copy(f.small, smallCopy);
    ::sync(); // no writeback of the copies while appends are timed
    Date now = f.end;
    ReadingsLog big(bigCopy, [&] { return now; });
    ReadingsLog small(smallCopy, [&] { return now; });
    big.waitUntilLoaded();
    small.waitUntilLoaded();
    LogRow r = big.rows().back();
    // The first append after the load prunes years of rows from memory at once; it is
    // timed on its own, and counts towards the slowest.
    double first = 0, firstBase = 0, base = 0, subject = 0, slowest = 0, slowestBase = 0;
    for (bool once = true; auto _ : state) {
        now = now + spacing;
        r.at = now;
        auto t0 = Clocked::now();
        small.append(std::vector { r });
        const double tookBase = seconds(t0);
        t0 = Clocked::now();
        big.append(std::vector { r });
        const double took = seconds(t0);
        slowest = std::max(slowest, took);
        slowestBase = std::max(slowestBase, tookBase);
        if (std::exchange(once, false)) {
            first = took;
            firstBase = tookBase;
            continue;
        }
        base += tookBase;
        subject += took;
        state.SetIterationTime(took);
    }
    state.counters["ratio"] = subject / base;
    state.counters["firstRatio"] = first / firstBase;
    state.counters["firstMs"] = first * 1000;
    state.counters["slowestRatio"] = slowest / slowestBase;
    state.counters["bigRows"] = double(big.rows().size());
}
BENCHMARK(append)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
