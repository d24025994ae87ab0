// SPDX-License-Identifier: MIT
// A console reporter that keeps each benchmark's CPU time per iteration, for
// the summary tables the benchmarks print after their runs: the median of
// its repetitions (the "median" aggregate when the library reports one, else
// the median of the runs it saw). Runs that failed are left out.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace benchreport {

class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.iterations <= 0 || r.error_occurred) continue;
            const double ns =
                r.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration)
                runs_[name].push_back(ns);
            else if (r.aggregate_name == "median")
                median_[name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Nanoseconds per iteration of the benchmark named name; 0 when it did
    // not run.
    double ns(const std::string& name) const {
        if (const auto m = median_.find(name); m != median_.end()) return m->second;
        const auto it = runs_.find(name);
        if (it == runs_.end() || it->second.empty()) return 0.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t h = v.size() / 2;
        return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
    }

  private:
    std::map<std::string, std::vector<double>> runs_;
    std::map<std::string, double> median_;
};

} // namespace benchreport
