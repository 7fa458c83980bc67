// Decoding a vehicle-data document, from its bytes to CarStats, against parsing the
// same bytes alone: the decoder's input is the parsed tree, so the parse is the floor.
// Target: the whole decode within 1.5x of the bare parse. A raw simdjson DOM parse
// (no tree built) is shown for information. An answer that is not JSON is measured
// against a valid one of the same size.
#include "Stats/FleetDecoder.h"
#include "Foundation/JSONTree.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <QFile>

#include <cstdio>
#include <ctime>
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

void parse(const QByteArray& bytes)
{
    auto tree = JSONTree::decode(bytes);
    benchmark::DoNotOptimize(tree);
}

void decode(const QByteArray& bytes)
{
    auto tree = JSONTree::decode(bytes);
    CarStats stats = FleetDecoder::decode(*tree, readAt);
    benchmark::DoNotOptimize(stats);
}

void parseDom(simdjson::dom::parser& parser, const QByteArray& bytes)
{
    simdjson::dom::element root;
    auto error = parser.parse(bytes.constData(), static_cast<std::size_t>(bytes.size())).get(root);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(root);
}

void BM_Parse(benchmark::State& state)
{
    for (auto _ : state)
        parse(document());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * document().size());
}
BENCHMARK(BM_Parse);

void BM_Decode(benchmark::State& state)
{
    for (auto _ : state)
        decode(document());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * document().size());
}
BENCHMARK(BM_Decode);

void BM_SimdjsonDom(benchmark::State& state)
{
    simdjson::dom::parser parser;
    for (auto _ : state)
        parseDom(parser, document());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * document().size());
}
BENCHMARK(BM_SimdjsonDom);

double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The ratios, measured interleaved: short batches of each in turn, on this thread's CPU
// clock, so that the three see the same machine. Separate runs on a shared build
// machine mostly measure the neighbours.
void BM_Ratios(benchmark::State& state)
{
    constexpr int batch = 16;
    simdjson::dom::parser parser;
    double parseTime = 0;
    double decodeTime = 0;
    double domTime = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        for (int i = 0; i < batch; ++i)
            parse(document());
        const double t1 = threadSeconds();
        for (int i = 0; i < batch; ++i)
            decode(document());
        const double t2 = threadSeconds();
        for (int i = 0; i < batch; ++i)
            parseDom(parser, document());
        const double t3 = threadSeconds();
        parseTime += t1 - t0;
        decodeTime += t2 - t1;
        domTime += t3 - t2;
    }
    state.counters["decode/parse"] = decodeTime / parseTime;
    state.counters["decode/dom"] = decodeTime / domTime;
    state.counters["parse/dom"] = parseTime / domTime;
}
BENCHMARK(BM_Ratios)->MinTime(2);

// An 8 MB answer that is not JSON against a valid one of the same size: finding where it
// fails must cost no more than reading it. Interleaved, as above.
QByteArray largeDocument(bool broken)
{
    QByteArray out = "[";
    while (out.size() < 8 * 1024 * 1024)
        out += document() + ',';
    out.chop(1);
    out += ']';
    if (broken)
        out[out.size() - 100] = '}'; // a fault near the end, where it is found last
    return out;
}

void BM_InvalidAgainstValid(benchmark::State& state)
{
    static const QByteArray valid = largeDocument(false);
    static const QByteArray invalid = largeDocument(true);
    double validTime = 0;
    double invalidTime = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        parse(valid);
        const double t1 = threadSeconds();
        parse(invalid);
        const double t2 = threadSeconds();
        validTime += t1 - t0;
        invalidTime += t2 - t1;
    }
    state.counters["invalid/valid"] = invalidTime / validTime;
}
BENCHMARK(BM_InvalidAgainstValid)->MinTime(2);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.counters.count("decode/parse")) {
        const double vsParse = reporter.counters.at("decode/parse");
        std::printf("\n%lld-byte document: decode / parse = %.2fx (target <= 1.50x: %s); decode / raw simdjson DOM = "
                    "%.2fx; parse / raw simdjson DOM = %.2fx\n",
            static_cast<long long>(document().size()), vsParse, vsParse <= 1.5 ? "met" : "MISSED",
            double(reporter.counters.at("decode/dom")), double(reporter.counters.at("parse/dom")));
    }
    if (reporter.counters.count("invalid/valid")) {
        const double ratio = reporter.counters.at("invalid/valid");
        std::printf("8 MB answer: not JSON / valid = %.2fx (target: no dearer, <= 1.10x with noise: %s)\n", ratio,
            ratio <= 1.1 ? "met" : "MISSED");
    }
    return 0;
}
