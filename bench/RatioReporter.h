#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Keeps each run's time per iteration so a program can tell its ratios at the end: CPU
// time by default, because wall time on a shared build machine mostly measures the
// neighbours; real time for runs that wait on other processes.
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
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Under the full name ("BM_X/real_time") and the function's alone ("BM_X").
                for (const std::string& name : { run.benchmark_name(), run.run_name.function_name }) {
                    cpu[name] = run.GetAdjustedCPUTime();
                    real[name] = run.GetAdjustedRealTime();
                }
                for (const auto& [name, value] : run.counters)
                    counters[name] = value;
            }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> cpu;
    std::map<std::string, double> real;
    // Every run's counters by name, for benchmarks that compute their ratio inside the run.
    benchmark::UserCounters counters;
};

// The whole main() of a benchmark whose figures are plain ratios of two runs:
//
//   return runWithRatios(argc, argv, {{"BM_Ours", "BM_Baseline"}});
//
// prints the usual table, then one line per pair: "BM_Ours / BM_Baseline = 1.62x" (CPU time).
inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, baseline] : pairs) {
        const auto a = reporter.cpu.find(ours);
        const auto b = reporter.cpu.find(baseline);
        if (a != reporter.cpu.end() && b != reporter.cpu.end() && b->second > 0)
            std::printf("%s / %s = %.2fx\n", ours.c_str(), baseline.c_str(), a->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}
