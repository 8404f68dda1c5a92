/*
 * Keeps the newest samples in a ring, where push() overwrites the oldest slot once it is full, and
 * bytesPerSecond() turns their sum into an average without changing them.
 */
#include "transport/rate_window.hpp"

#include <algorithm>

namespace kelvarin::transport {

namespace {
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
}

RateWindow::RateWindow(std::uint64_t window_ns, std::uint64_t sample_ns) : sample_ns_(sample_ns) {
  // A zero sample length gives a window without samples instead of a division by zero.
  const std::uint64_t fits = sample_ns == 0 ? 0 : window_ns / sample_ns;
  len_ = static_cast<std::size_t>(std::min<std::uint64_t>(fits, kMaxSamples));
}

void RateWindow::push(std::uint64_t delta) {
  if (len_ == 0) return;
  samples_[next_] = delta;
  next_ = (next_ + 1) % len_;
  if (filled_ < len_) ++filled_;
}

std::optional<std::uint64_t> RateWindow::bytesPerSecond(std::uint64_t total, std::uint64_t elapsed_ns) const {
  if (len_ == 0) {
    const std::uint64_t seconds = elapsed_ns / kNsPerSecond;
    if (seconds == 0) return std::nullopt;
    return total / seconds;
  }
  if (filled_ < len_) return std::nullopt;
  unsigned __int128 sum = 0;
  for (std::size_t i = 0; i < len_; ++i) sum += samples_[i];
  const unsigned __int128 span_ns = static_cast<unsigned __int128>(sample_ns_) * len_;
  // The product can pass 64 bits. Three one-second samples of 500 bytes give 1500 * 10^9 / (3 *
  // 10^9) = 500.
  const unsigned __int128 rate = sum * kNsPerSecond / span_ns;
  return rate > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(rate);
}

}  // namespace kelvarin::transport
