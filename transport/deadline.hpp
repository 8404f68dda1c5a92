// The two watchdogs of a request, as arithmetic: the head budget (connection, request and
// response head) and the body guard (overall deadline, idle stall, minimum rate over a sliding
// window), which the watchdog applies once per tick. Time is counted in whole ticks.
#pragma once

#include "platform/error.hpp"
#include "transport/errors.hpp"
#include "transport/rate_window.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvarin::transport {

inline constexpr std::uint64_t kWatchTickNs = 10'000'000;     // 10 ms
inline constexpr std::uint64_t kRateSampleNs = 100'000'000;   // 100 ms

// Limits of the body stall guard; 0 switches idle_ns or min_bytes_per_s off.
struct StallLimits {
  std::uint64_t idle_ns = 0;
  std::uint64_t min_bytes_per_s = 0;
  std::uint64_t grace_ns = 0;
  std::uint64_t window_ns = 0;
};

// The head watchdog's limits for one attempt. An overall deadline of 0 counts as none.
class HeadWatch {
 public:
  HeadWatch(std::uint64_t head_deadline_ns, std::optional<std::uint64_t> overall_ns);

  // The head deadline alone, the overall deadline alone when the head deadline is 0, else the
  // smaller; 0 means the opening runs on the calling thread without a limit.
  std::uint64_t budgetNs() const { return budget_ns_; }
  std::optional<std::uint64_t> overallNs() const { return overall_ns_; }

  // One tick of sleep passed.
  void tick() { elapsed_ns_ += kWatchTickNs; }
  // `ns` passed since the start, counted in whole ticks.
  void elapse(std::uint64_t ns) { elapsed_ns_ = ns - ns % kWatchTickNs; }
  bool expired() const { return elapsed_ns_ >= budget_ns_; }
  // The error once expired: the overall deadline's when it has passed, else the head's.
  Error expiry() const;
  // What is left of the overall deadline for the body (none without one, possibly 0).
  std::optional<std::uint64_t> remainingNs() const;

 private:
  std::uint64_t budget_ns_;
  std::optional<std::uint64_t> overall_ns_;
  std::uint64_t elapsed_ns_ = 0;
};

// The body watchdog's state between ticks.
class BodyWatch {
 public:
  BodyWatch(const StallLimits& limits, std::optional<std::uint64_t> deadline_ns);

  // No idle check, no rate check and no deadline: the body is read without a watcher.
  bool unguarded() const;

  // Called after each tick of sleep with the byte count read then; an error ends the body.
  Status tick(std::uint64_t bytes_now);

 private:
  StallLimits limits_;
  std::optional<std::uint64_t> deadline_ns_;
  RateWindow window_;
  std::uint64_t elapsed_ns_ = 0;
  std::uint64_t idle_ns_ = 0;
  std::uint64_t since_sample_ns_ = 0;
  std::uint64_t bytes_at_tick_ = 0;
  std::uint64_t bytes_at_sample_ = 0;
};

// Writes, once per process, the warning that requests run without deadlines or stall guards.
void warnUnguarded();

}  // namespace kelvarin::transport
