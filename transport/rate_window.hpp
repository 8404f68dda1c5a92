// The sliding window of the body stall guard: a fixed ring of byte counts, one per sample, from
// which the average rate over the whole window is read once the window has filled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvarin::transport {

class RateWindow {
 public:
  static constexpr std::size_t kMaxSamples = 600;

  // len = min(window_ns / sample_ns, 600); a window shorter than one sample has no samples.
  RateWindow(std::uint64_t window_ns, std::uint64_t sample_ns);

  // Records the bytes of one sample; nothing when the window has no samples.
  void push(std::uint64_t delta);

  // With no samples: the whole-second rate total / whole seconds elapsed, none before the
  // first second. Otherwise none until the window has filled, then the window's average.
  std::optional<std::uint64_t> bytesPerSecond(std::uint64_t total, std::uint64_t elapsed_ns) const;

  std::size_t len() const { return len_; }

 private:
  std::array<std::uint64_t, kMaxSamples> samples_{};
  std::size_t len_ = 0;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t sample_ns_;
};

}  // namespace kelvarin::transport
