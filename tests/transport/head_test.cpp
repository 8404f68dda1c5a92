// Rate-limit headers and captured headers read from a response head.
#include "transport/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvarin {
namespace {

using Head = transport::HttpRequest::ResponseHead;
using Lines = std::vector<std::pair<std::string, std::string>>;

// Repeated names have to stay in the head side by side, in the order of `lines`: the tests below
// tell a first occurrence from a last one.
Head headOf(const Lines& lines) {
  Head head;
  head.result(200);
  for (const auto& [name, value] : lines) head.insert(name, value);
  return head;
}

TEST(RateLimitHeaders, ReadEveryOccurrenceAndKeepTheLast) {
  using R = Client::RateLimitHeaders;
  struct Case {
    const char* name;
    Lines lines;
    // Compared as a whole struct, so a field not named in a case must have kept its default; `{}`
    // means that nothing was read.
    R expected;
  };
  // A later unreadable value clears an earlier good one: "1" then "x" leaves no limit, not 1.
  // Retry-After fills two fields, and the order matters. The number 5 after a date keeps the
  // date's 784111777 beside it, while a date after 5 clears the number.
  const Case cases[] = {
      {"none", {{"Content-Type", "text/plain"}}, {}},
      {"all, names in any case",
       {{"RateLimit-Limit", "100"}, {"ratelimit-remaining", " 42 "}, {"RATELIMIT-RESET", "-1"}, {"Retry-After", "120"}},
       {.limit = 100, .remaining = 42, .reset = -1, .retry_after = 120}},
      {"negative remaining", {{"ratelimit-remaining", "-5"}}, {}},
      {"blank value", {{"ratelimit-limit", "  "}}, {}},
      {"last occurrence wins", {{"ratelimit-limit", "1"}, {"ratelimit-limit", "2"}}, {.limit = 2}},
      {"unreadable last occurrence", {{"ratelimit-limit", "1"}, {"ratelimit-limit", "x"}}, {}},
      {"reset with blanks", {{"ratelimit-reset", "\t1700000000 "}}, {.reset = 1700000000}},
      {"retry-after as a date", {{"retry-after", "Sun, 06 Nov 1994 08:49:37 GMT"}}, {.retry_after_at = 784111777}},
      {"retry-after as a word", {{"retry-after", "soon"}}, {}},
      {"a number after a date", {{"retry-after", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"retry-after", "5"}},
       {.retry_after = 5, .retry_after_at = 784111777}},
      {"a date after a number", {{"retry-after", "5"}, {"retry-after", "Sun, 06 Nov 1994 08:49:37 GMT"}},
       {.retry_after_at = 784111777}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::fromResponseHead(headOf(c.lines)), c.expected) << c.name;
  }
}

TEST(CapturedHeaders, KeepTheFirstOccurrenceUnderTheCallersName) {
  // One name is asked for in vain and one header is sent that nobody asked for, so both kinds of
  // miss are covered.
  const std::string_view names[] = {"dpop-nonce", "www-authenticate", "content-type"};
  Head head = headOf({{"DPoP-Nonce", "first"},
                      {"Content-Type", "application/json"},
                      {"dpop-nonce", "second"},
                      {"X-Other", "ignored"}});
  auto captured = Client::CapturedHeaders::fromResponseHead(head, names);
  // Two entries for three names: www-authenticate is absent and gets no empty entry, and the
  // second dpop-nonce is dropped.
  ASSERT_EQ(captured.entries.size(), 2u);
  // Equal pointers mean that the entry refers to the characters in `names`, so that text has to
  // outlive `captured`.
  EXPECT_EQ(captured.entries[0].name.data(), names[0].data());  // the caller's text, not a copy
  EXPECT_EQ(captured.entries[0].value, "first");
  // Lookup ignores letter case: this spelling matches neither the name asked for nor the one in
  // the head.
  EXPECT_EQ(captured.get("DPoP-NONCE"), "first");
  EXPECT_EQ(captured.get("Content-type"), "application/json");
  EXPECT_EQ(captured.get("www-authenticate"), std::nullopt);
  EXPECT_EQ(captured.get("x-other"), std::nullopt);
  captured.deinit();
  EXPECT_TRUE(captured.entries.empty());
}

TEST(CapturedHeaders, NothingAskedOrNothingFoundAllocatesNothing) {
  Head head = headOf({{"Content-Type", "text/plain"}});
  const std::string_view missing[] = {"dpop-nonce"};
  auto none_asked = Client::CapturedHeaders::fromResponseHead(head, {});
  auto none_found = Client::CapturedHeaders::fromResponseHead(head, missing);
  EXPECT_TRUE(none_asked.entries.empty());
  // An empty vector could still hold reserved storage; a capacity of 0 shows that none was
  // obtained.
  EXPECT_EQ(none_asked.entries.capacity(), 0u);
  EXPECT_TRUE(none_found.entries.empty());
  EXPECT_EQ(none_found.entries.capacity(), 0u);
}

}  // namespace
}  // namespace kelvarin
