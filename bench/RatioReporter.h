#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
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
                cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
                real[run.benchmark_name()] = run.GetAdjustedRealTime();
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
