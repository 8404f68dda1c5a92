/*
 * Checks that Secret keeps its exact bytes, embedded NULs included, while it grows, moves, shrinks
 * and clears, and that log writes its lines to stderr.
 */
#include "platform/log.hpp"
#include "platform/secret.hpp"

#include <gtest/gtest.h>

namespace kelvarin {
namespace {

TEST(Secret, KeepsBytesThroughGrowthAndMoves) {
  Secret s("pass");
  for (int i = 0; i < 100; ++i) s.append('x');
  // The length is given because the literal starts with a NUL. 4 + 100 + 4 bytes make the 108
  // below, with this tail at offset 104.
  s.append(std::string_view("\0end", 4));
  EXPECT_EQ(s.size(), 108u);
  EXPECT_EQ(s.view().substr(0, 4), "pass");
  EXPECT_EQ(s.view().substr(104), std::string_view("\0end", 4));
  EXPECT_EQ(s.c_str()[s.size()], '\0');

  Secret moved = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(moved.size(), 108u);
  Secret copy = moved.clone();
  EXPECT_EQ(copy, moved);
}

TEST(Secret, ResizeZeroFillsAndClearEmpties) {
  Secret s = Secret::ofSize(4);
  EXPECT_EQ(s.view(), std::string_view("\0\0\0\0", 4));
  s.resize(2);
  EXPECT_EQ(s.size(), 2u);
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_STREQ(s.c_str(), "");
}

TEST(Log, WritesLevelScopeAndMessage) {
  testing::internal::CaptureStderr();
  log::info("kelvarin: AtprotoClient ready");
  log::warning("wexl", "the Io cannot run tasks concurrently");
  // The scope appears in parentheses only when one is passed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "info: kelvarin: AtprotoClient ready\n"
            "warning(wexl): the Io cannot run tasks concurrently\n");
}

}  // namespace
}  // namespace kelvarin
