/*
 * Checks the nesting guard on raw text: it counts open brackets, skips string contents and does
 * not judge whether the text is valid JSON.
 */
#include "src/engine/jsonsafe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::jsonsafe {
namespace {

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct DepthCase {
  std::string name;
  std::string body;
  bool within;
};

TEST(JsonNestingGuard, CountsOnlyBracketsOutsideStrings) {
  // Closers at depth 0 must not push the count below zero: "]]]]" before 65 openers still ends in
  // a refusal. After an escaped backslash the next quote closes the string, so the 64 openers
  // behind it join the outer one: 1 + 64 = 65.
  const DepthCase cases[] = {
      {"empty", "", true},
      {"64 arrays", repeat("[", 64) + repeat("]", 64), true},
      {"65 arrays", repeat("[", 65) + repeat("]", 65), false},
      {"65 mixed, unclosed", repeat("{\"a\":[", 32) + "{", false},
      {"refused as soon as it is exceeded", repeat("[", 65) + "garbage", false},
      {"siblings do not add up", repeat("[" + repeat("[", 63) + repeat("]", 63) + "]", 3), true},
      {"brackets inside a string", "[\"" + repeat("[{", 100) + "\"]", true},
      {"after an escaped quotation mark", "[\"\\\"" + repeat("[", 100) + "\"]", true},
      {"an escaped backslash ends before the quote",
       "[\"\\\\\"" + repeat("[", 64) + "]", false},
      {"stray closer at depth 0", "]" + repeat("[", 64), true},
      {"stray closers buy no room", "]]]]" + repeat("[", 65), false},
      {"unbalanced text is left to the reader", "]]}}{", true},
  };
  for (const auto& c : cases) EXPECT_EQ(within(c.body), c.within) << c.name;
}

TEST(JsonNestingGuard, HonoursTheGivenLimit) {
  // A limit of 0 still accepts text that has no brackets.
  EXPECT_TRUE(depthWithin("x", 0));
  EXPECT_FALSE(depthWithin("{}", 0));
  EXPECT_TRUE(depthWithin("[[]]", 2));
  EXPECT_FALSE(depthWithin("[[[]]]", 2));
}

}  // namespace
}  // namespace kelvarin::jsonsafe
