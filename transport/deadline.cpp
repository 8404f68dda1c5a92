/*
 * Judges elapsed time and byte counts against a request's limits; it reads no clock and cancels
 * nothing, so callers report progress and act on the returned error. HeadWatch folds two limits
 * into one budget, and what remains of the overall one can serve as BodyWatch's deadline.
 * BodyWatch checks deadline, idle time and rate in that order.
 */
#include "transport/deadline.hpp"

#include "platform/log.hpp"

#include <algorithm>

namespace kelvarin::transport {

namespace {
std::atomic<bool> warned_unguarded{false};
}

HeadWatch::HeadWatch(std::uint64_t head_deadline_ns, std::optional<std::uint64_t> overall_ns) {
  // Kept as 0, it would win the minimum below and turn a 5 s head deadline into no limit.
  if (overall_ns && *overall_ns == 0) overall_ns.reset();
  overall_ns_ = overall_ns;
  if (!overall_ns_) {
    budget_ns_ = head_deadline_ns;
  } else if (head_deadline_ns == 0) {
    budget_ns_ = *overall_ns_;
  } else {
    budget_ns_ = std::min(head_deadline_ns, *overall_ns_);
  }
}

Error HeadWatch::expiry() const {
  if (overall_ns_ && elapsed_ns_ >= *overall_ns_) return errors::RequestDeadlineExceeded;
  return errors::ResponseHeadTimeout;
}

std::optional<std::uint64_t> HeadWatch::remainingNs() const {
  if (!overall_ns_) return std::nullopt;
  // The subtraction is unsigned and would wrap once the deadline has passed.
  return elapsed_ns_ >= *overall_ns_ ? 0 : *overall_ns_ - elapsed_ns_;
}

BodyWatch::BodyWatch(const StallLimits& limits, std::optional<std::uint64_t> deadline_ns)
    : limits_(limits), deadline_ns_(deadline_ns), window_(limits.window_ns, kRateSampleNs) {}

bool BodyWatch::unguarded() const { return limits_.idle_ns == 0 && limits_.min_bytes_per_s == 0 && !deadline_ns_; }

Status BodyWatch::tick(std::uint64_t bytes_now) {
  elapsed_ns_ += kWatchTickNs;
  since_sample_ns_ += kWatchTickNs;
  // A deadline set with nothing left fails on the first tick.
  if (deadline_ns_ && elapsed_ns_ >= *deadline_ns_) return errors::RequestDeadlineExceeded;

  idle_ns_ = bytes_now != bytes_at_tick_ ? 0 : idle_ns_ + kWatchTickNs;
  // With a 25 ms limit, the third quiet 10 ms tick fails.
  if (limits_.idle_ns != 0 && idle_ns_ >= limits_.idle_ns) return errors::TransferStalled;

  if (since_sample_ns_ >= kRateSampleNs) {
    since_sample_ns_ = 0;
    // Samples are pushed during the grace period too; only the verdict waits.
    window_.push(bytes_now - bytes_at_sample_);
    bytes_at_sample_ = bytes_now;
    if (limits_.min_bytes_per_s != 0 && elapsed_ns_ >= limits_.grace_ns) {
      auto rate = window_.bytesPerSecond(bytes_now, elapsed_ns_);
      if (rate && *rate < limits_.min_bytes_per_s) return errors::TransferTooSlow;
    }
  }
  bytes_at_tick_ = bytes_now;
  return {};
}

void warnUnguarded() {
  // The atomic exchange lets one of several concurrent callers through.
  if (warned_unguarded.exchange(true)) return;
  log::warning("wexl", "the Io cannot run tasks concurrently; requests are running without deadline or stall guards");
}

}  // namespace kelvarin::transport
