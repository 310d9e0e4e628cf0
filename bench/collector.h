// Keeps each benchmark's real time per iteration while printing the usual
// console report, so that a program can print ratios against its peers
// measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of the named benchmark, 0 when it did not run.
    double Get(const std::string& name) const {
        auto found = seconds_.find(name);
        return found != seconds_.end() ? found->second : 0.0;
    }

private:
    std::map<std::string, double> seconds_;
};
