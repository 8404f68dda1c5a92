// The console report, then one line per measured case with its ratios to the anchor's case of
// the same run: wall time and every counter both share. With repetitions the medians are used.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelvarin::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The anchor case's name for one of ours, or empty when the case has none.
  using AnchorOf = std::function<std::string(const std::string&)>;
  explicit RatioReporter(AnchorOf anchor_of) : anchor_of_(std::move(anchor_of)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.str();
      Entry& entry = entries_[name];
      if (entry.from_median && !median) continue;
      if (!median && entry.seen) continue;  // repetitions without aggregates: the first
      entry = {run.GetAdjustedRealTime(), {}, median, true};
      for (const auto& [key, counter] : run.counters) entry.counters[key] = counter.value;
      if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratio to the anchor (ours / anchor):\n");
    for (const std::string& name : order_) {
      const std::string anchor = anchor_of_(name);
      auto a = entries_.find(anchor);
      if (anchor.empty() || a == entries_.end()) continue;
      const Entry& ours = entries_[name];
      std::printf("  %-44s wall %5.2fx", name.c_str(), ours.wall / a->second.wall);
      for (const auto& [key, value] : ours.counters) {
        auto other = a->second.counters.find(key);
        if (other != a->second.counters.end() && other->second > 0) {
          std::printf("  %s %5.2fx", key.c_str(), value / other->second);
        }
      }
      std::printf("\n");
    }
  }

 private:
  struct Entry {
    double wall = 0;
    std::map<std::string, double> counters;
    bool from_median = false;
    bool seen = false;
  };
  AnchorOf anchor_of_;
  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;
};

}  // namespace kelvarin::bench
