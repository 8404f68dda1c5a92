/*
 * Checks the arithmetic and verdicts of the transport watchdogs by calling tick() directly, where
 * one call counts as 10 ms, so a 10 s limit falls due after 1000 calls. HeadWatch covers the time
 * up to the response head and reports what is left of the overall deadline; BodyWatch accepts such
 * a remainder and judges the running byte total passed to each tick. The RateWindow cases pin down
 * the averaging that the slow-body expectations follow.
 */
#include "transport/deadline.hpp"
#include "transport/rate_window.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kelvarin::transport {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kS = 1'000 * kMs;

TEST(RateWindow, HoldsWindowOverSampleCountsUpTo600) {
  struct Case {
    std::uint64_t window_ns, sample_ns;
    std::size_t len;
  };
  // The division rounds down: 150 ms over 100 ms gives one sample and 50 ms gives none, while 100
  // s would give 1000 but is capped at 600.
  const Case cases[] = {{10 * kS, 100 * kMs, 100}, {100 * kS, 100 * kMs, 600}, {150 * kMs, 100 * kMs, 1},
                        {50 * kMs, 100 * kMs, 0},  {0, 100 * kMs, 0}};
  for (const auto& c : cases) EXPECT_EQ(RateWindow(c.window_ns, c.sample_ns).len(), c.len) << c.window_ns;
}

TEST(RateWindow, GivesNoRateUntilFullThenTheWindowAverage) {
  RateWindow w(1 * kS, 100 * kMs);  // 10 samples
  // Nine of ten samples give no rate even with 100 s elapsed: a partly filled window must not fall
  // back to the total.
  for (int i = 0; i < 9; ++i) {
    w.push(1000);
    EXPECT_EQ(w.bytesPerSecond(0, 100 * kS), std::nullopt) << i;
  }
  w.push(1000);
  EXPECT_EQ(w.bytesPerSecond(0, 0), 10000u);  // 10 x 1000 bytes over 1 s; total and elapsed unused
  // The ring forgets the oldest samples.
  for (int i = 0; i < 5; ++i) w.push(0);
  EXPECT_EQ(w.bytesPerSecond(0, 0), 5000u);
  for (int i = 0; i < 5; ++i) w.push(0);
  EXPECT_EQ(w.bytesPerSecond(0, 0), 0u);
}

TEST(RateWindow, WithoutSamplesUsesWholeBytesPerWholeSecond) {
  RateWindow w(50 * kMs, 100 * kMs);
  w.push(123456);  // ignored
  struct Case {
    std::uint64_t total, elapsed_ns;
    std::optional<std::uint64_t> rate;
  };
  // 1.5 s counts as one whole second, so 2999 bytes give 2999; at 2 s, 2999 / 2 rounds down to
  // 1499. Below one second the divisor would be zero, hence no rate.
  const Case cases[] = {{5000, 999 * kMs, std::nullopt}, {2999, 1500 * kMs, 2999}, {2999, 2 * kS, 1499}, {0, 3 * kS, 0}};
  for (const auto& c : cases) EXPECT_EQ(w.bytesPerSecond(c.total, c.elapsed_ns), c.rate) << c.elapsed_ns;
}

TEST(RateWindow, LargeCountsDoNotOverflow) {
  RateWindow w(600 * kS, 1 * kS);
  // The 600 samples add up to no more than UINT64_MAX, but scaling that sum by nanoseconds per
  // second in 64 bits would wrap.
  for (int i = 0; i < 600; ++i) w.push(UINT64_MAX / 600);
  EXPECT_EQ(w.bytesPerSecond(0, 0), UINT64_MAX / 600);
}

TEST(HeadWatch, BudgetIsTheTighterOfHeadAndOverallDeadline) {
  struct Case {
    std::uint64_t head_ns;
    std::optional<std::uint64_t> overall_ns;
    std::uint64_t budget_ns;
  };
  const Case cases[] = {
      {10 * kS, std::nullopt, 10 * kS}, {0, std::nullopt, 0}, {0, 3 * kS, 3 * kS}, {10 * kS, 3 * kS, 3 * kS},
      {2 * kS, 5 * kS, 2 * kS},         {10 * kS, 0, 10 * kS},  // an overall deadline of 0 is none
  };
  for (const auto& c : cases) EXPECT_EQ(HeadWatch(c.head_ns, c.overall_ns).budgetNs(), c.budget_ns) << c.head_ns;
}

TEST(HeadWatch, ExpiresWithTheDeadlineThatPassed) {
  struct Case {
    std::uint64_t head_ns;
    std::optional<std::uint64_t> overall_ns;
    int ticks_to_expire;
    Error error;
  };
  const Case cases[] = {
      {10 * kS, std::nullopt, 1000, errors::ResponseHeadTimeout},
      {10 * kS, 3 * kS, 300, errors::RequestDeadlineExceeded},
      {2 * kS, 5 * kS, 200, errors::ResponseHeadTimeout},
      {0, 50 * kMs, 5, errors::RequestDeadlineExceeded},
  };
  for (const auto& c : cases) {
    HeadWatch w(c.head_ns, c.overall_ns);
    int ticks = 0;
    // The cap turns a watch that never expires into a failed tick count instead of a hanging test.
    while (!w.expired() && ticks < 100000) {
      w.tick();
      ++ticks;
    }
    EXPECT_EQ(ticks, c.ticks_to_expire) << c.head_ns;
    EXPECT_EQ(w.expiry(), c.error) << c.head_ns;
  }
}

TEST(HeadWatch, LeavesTheRestOfTheOverallDeadlineToTheBody) {
  HeadWatch none(10 * kS, std::nullopt);
  none.tick();
  EXPECT_EQ(none.remainingNs(), std::nullopt);

  HeadWatch some(2 * kS, 5 * kS);
  for (int i = 0; i < 120; ++i) some.tick();
  EXPECT_EQ(some.remainingNs(), 5 * kS - 1200 * kMs);

  // Four ticks make 40 ms against a 30 ms deadline. The unsigned remainder must stop at 0, since
  // wrapping round would leave the body an almost endless deadline.
  HeadWatch spent(0, 30 * kMs);
  for (int i = 0; i < 4; ++i) spent.tick();
  EXPECT_EQ(spent.remainingNs(), 0u);  // nothing left, which is not the same as no deadline
}

// Feeds a BodyWatch the byte count a body has delivered by each tick; gives the tick (1-based)
// at which the guard failed and the error, or none within max_ticks.
struct Outcome {
  // Stays 0 when the guard never failed, as ticks count from 1.
  int tick = 0;
  Error error;
};
Outcome watch(const StallLimits& limits, std::optional<std::uint64_t> deadline_ns,
              const std::function<std::uint64_t(std::uint64_t elapsed_ms)>& delivered, int max_ticks) {
  BodyWatch w(limits, deadline_ns);
  for (int t = 1; t <= max_ticks; ++t) {
    auto s = w.tick(delivered(static_cast<std::uint64_t>(t) * 10));
    if (!s) return {t, s.error()};
  }
  return {};
}

const StallLimits kDefaultGuard{20 * kS, 4096, 10 * kS, 10 * kS};

// Gives running totals, not amounts per tick: steady(50000, 2000) reports 100000 bytes at 2 s and
// at every later tick, which models a body that stops.
std::function<std::uint64_t(std::uint64_t)> steady(std::uint64_t bytes_per_s, std::uint64_t until_ms = UINT64_MAX) {
  return [=](std::uint64_t ms) { return std::min(ms, until_ms) * bytes_per_s / 1000; };
}

TEST(BodyWatch, FailsOrPassesAsTheGuardSays) {
  struct Case {
    std::string_view name;
    StallLimits limits;
    std::optional<std::uint64_t> deadline_ns;
    std::function<std::uint64_t(std::uint64_t)> delivered;
    int max_ticks;
    Outcome expected;
  };
  // A stall is timed from the last new byte: it arrives at tick 100 in the 1 s case, and 20 s more
  // are 2000 ticks. An overall deadline of 0 fails at the first tick here, whereas HeadWatch takes
  // 0 as no deadline.
  const Case cases[] = {
      {"fast body passes the default guard", kDefaultGuard, std::nullopt, steady(50000), 1500, {}},
      {"slow body fails at the end of grace", kDefaultGuard, std::nullopt, steady(3000), 1500,
       {1000, errors::TransferTooSlow}},
      // 50 kB/s for 2 s: the last 10 s hold fewer than 40960 bytes first at 11.2 s.
      {"stopped body fails the rate check first", kDefaultGuard, std::nullopt, steady(50000, 2000), 3000,
       {1120, errors::TransferTooSlow}},
      {"stopped body with rate check off stalls", {20 * kS, 0, 10 * kS, 10 * kS}, std::nullopt, steady(50000, 1000),
       5000, {100 + 2000, errors::TransferStalled}},
      {"short idle limit", {300 * kMs, 0, 0, 0}, std::nullopt, steady(1000, 500), 200,
       {50 + 30, errors::TransferStalled}},
      {"overall deadline", {}, 500 * kMs, steady(50000), 200, {50, errors::RequestDeadlineExceeded}},
      {"deadline with nothing left", kDefaultGuard, 0, steady(50000), 10, {1, errors::RequestDeadlineExceeded}},
      // A window shorter than a sample: whole bytes per whole second, from the first second on.
      {"no samples slow", {0, 1000, 0, 50 * kMs}, std::nullopt, steady(500), 300,
       {100, errors::TransferTooSlow}},
      {"no samples fast", {0, 1000, 0, 50 * kMs}, std::nullopt, steady(2000), 300, {}},
      {"short window short grace", {0, 1000, 200 * kMs, 200 * kMs}, std::nullopt, steady(900), 100,
       {20, errors::TransferTooSlow}},
  };
  for (const auto& c : cases) {
    auto got = watch(c.limits, c.deadline_ns, c.delivered, c.max_ticks);
    EXPECT_EQ(got.tick, c.expected.tick) << c.name;
    EXPECT_EQ(got.error, c.expected.error) << c.name;
  }
}

TEST(BodyWatch, RunsWithoutWatcherOnlyWhenNothingIsGuarded) {
  EXPECT_TRUE(BodyWatch({}, std::nullopt).unguarded());
  EXPECT_FALSE(BodyWatch({}, 0).unguarded());
  EXPECT_FALSE(BodyWatch({1, 0, 0, 0}, std::nullopt).unguarded());
  EXPECT_FALSE(BodyWatch({0, 1, 0, 0}, std::nullopt).unguarded());
  // Grace and window only shape the rate check, so without a minimum rate they guard nothing.
  EXPECT_TRUE(BodyWatch({0, 0, 5, 5}, std::nullopt).unguarded());
}

}  // namespace
}  // namespace kelvarin::transport
