// Runs the registered benchmarks and, after the usual table, prints each measured row as a ratio
// against its anchor from the same run (median CPU time per iteration over the repetitions):
//
//   return kelvarin::bench::runWithRatios(argc, argv, {{"BM_Ours", "BM_Anchor"}});
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::bench {

struct Ratio {
  std::string row;     // a run name as the table shows it, arguments included
  std::string anchor;  // the run it is measured against
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With --benchmark_report_aggregates_only only the aggregates arrive.
      if (run.run_type == Run::RT_Iteration) times_[run.run_name.str()].push_back(run.GetAdjustedCPUTime());
      else if (run.aggregate_name == "median") medians_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& r : ratios_) {
      auto row = median(r.row), anchor = median(r.anchor);
      if (row <= 0 || anchor <= 0) {
        std::printf("ratio %s / %s: not measured\n", r.row.c_str(), r.anchor.c_str());
        continue;
      }
      std::printf("ratio %s / %s = %.2fx\n", r.row.c_str(), r.anchor.c_str(), row / anchor);
    }
  }

 private:
  double median(const std::string& name) {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return 0;
    auto values = it->second;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

inline int runWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kelvarin::bench
