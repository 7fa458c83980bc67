#pragma once

// Benchmarks report their figure as a ratio against a baseline measured in the same run:
//
//   int main(int argc, char** argv) { return runWithRatios(argc, argv, {{"BM_Ours", "BM_Baseline"}}); }
//
// prints the usual table, then one line per pair: "BM_Ours / BM_Baseline = 1.62x". CPU time,
// because wall time on a shared build machine mostly measures the neighbours.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, baseline] : pairs) {
        const auto a = reporter.times.find(ours);
        const auto b = reporter.times.find(baseline);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("%s / %s = %.2fx\n", ours.c_str(), baseline.c_str(), a->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}
