// Decoding a vehicle-data document, from its bytes to CarStats, against parsing the
// same bytes alone: the decoder's input is the parsed tree, so the parse is the floor.
// Target: the whole decode within 1.5x of the bare parse. A raw simdjson DOM parse
// (no tree built) is shown for information.
#include "Stats/FleetDecoder.h"
#include "Stats/JSONTree.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <QFile>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

namespace {

const QByteArray& document()
{
    static const QByteArray bytes = [] {
        QFile f(QStringLiteral(NIMBO_SAMPLES "/vehicle-data.json"));
        if (!f.open(QIODevice::ReadOnly))
            std::abort();
        return f.readAll();
    }();
    return bytes;
}

const Date readAt = Date::fromUnixSeconds(1765880100);

void BM_Parse(benchmark::State& state)
{
    const QByteArray& bytes = document();
    for (auto _ : state) {
        auto tree = JSONTree::decode(bytes);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_Parse);

void BM_Decode(benchmark::State& state)
{
    const QByteArray& bytes = document();
    for (auto _ : state) {
        auto tree = JSONTree::decode(bytes);
        CarStats stats = FleetDecoder::decode(*tree, readAt);
        benchmark::DoNotOptimize(stats);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_Decode);

void BM_SimdjsonDom(benchmark::State& state)
{
    const QByteArray& bytes = document();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        auto error = parser.parse(bytes.constData(), static_cast<std::size_t>(bytes.size())).get(root);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_SimdjsonDom);

// Keeps each run's CPU time per iteration so the ratios can be told at the end; CPU
// time, because wall time on a shared build machine mostly measures the neighbours.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so piped output stays plain text.
    RatioReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.times;
    if (t.count("BM_Decode") && t.count("BM_Parse") && t.count("BM_SimdjsonDom")) {
        const double vsParse = t.at("BM_Decode") / t.at("BM_Parse");
        std::printf("\n%lld-byte document: decode / parse = %.2fx (target <= 1.50x: %s); "
                    "decode / raw simdjson DOM = %.2fx; parse / raw simdjson DOM = %.2fx\n",
            static_cast<long long>(document().size()), vsParse, vsParse <= 1.5 ? "met" : "MISSED",
            t.at("BM_Decode") / t.at("BM_SimdjsonDom"), t.at("BM_Parse") / t.at("BM_SimdjsonDom"));
    }
    return 0;
}
