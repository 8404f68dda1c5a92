/*
 * Checks the parsers for NSIDs, DIDs and handles against tables of accepted and refused text, with
 * lengths on both sides of each limit. The tables are built by functions so that several tests can
 * share them. Parsed values borrow their input, which some tests prove by comparing data pointers,
 * so the text must outlive them. The final test runs all three tables again and requires that
 * parsing makes no heap allocation.
 */
#include "protocol/internal/syntax/did.hpp"
#include "protocol/internal/syntax/handle.hpp"
#include "protocol/internal/syntax/nsid.hpp"
#include "tests/protocol/allocation_counter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin {
namespace {

// Builds the long runs used to reach an exact length.
std::string repeat(char c, size_t n) { return std::string(n, c); }

// --- NSID ---

struct TextCase { std::string text; bool valid; };

// Most refused rows differ from an accepted one in a single point, so a failure names the broken
// rule. Domain segments are lower case and may hold an inner "-"; the name may hold upper case but
// no "-".
std::vector<TextCase> nsidCases() {
  // "aa.bb." + 62 letters = 68; stacking valid segments reaches an exact total length.
  std::string seg63 = "a" + repeat('b', 62);
  // Four segments of 63, four dots and a last one of 61 give 252 + 4 + 61 = 317 bytes. One more
  // letter passes the total limit while the name, at 62, is still within its own.
  std::string at317 = seg63 + "." + seg63 + "." + seg63 + "." + seg63 + "." + repeat('c', 61);
  return {
      {"com.atproto.repo.getRecord", true},
      {"com.atproto", false},               // two segments: no name behind the domain
      {"com.atproto.repo.getRecord.", false},  // empty name
      {"com.atproto.getRecord", true},
      {"Com.atproto.getRecord", false},     // first domain segment upper case
      {"com.Atproto.getRecord", false},     // upper case in a later domain segment
      {"com.atproto.get-record", false},    // "-" in the name
      {"com.atproto.9getRecord", false},    // name begins with a digit
      {"com.atproto.getRecord9", true},
      {"com.-atproto.get", false},
      {"com.atproto-.get", false},
      {"com.at-proto.get", true},
      {"com.9atproto.get", true},           // a digit may begin a later domain segment
      {"9com.atproto.get", false},          // but not the first
      {"com..atproto.get", false},
      {".com.atproto.get", false},
      {"com.atproto_x.get", false},
      {"com.atproto.get_x", false},
      {"", false},
      {seg63 + ".b.c", true},
      {seg63 + "b.b.c", false},             // domain segment of 64
      {"a.b." + seg63, true},
      {"a.b." + seg63 + "b", false},        // name segment of 64
      {at317, true},
      {at317 + "c", false},                 // 318 bytes, every segment still valid
  };
}

TEST(NsidParse, FollowsTheSegmentRules) {
  for (const auto& [text, valid] : nsidCases())
    EXPECT_EQ(Nsid::parse(text).has_value(), valid) << text << " (" << text.size() << " bytes)";
}

TEST(NsidParse, KeepsTheTextAndFindsTheName) {
  constexpr std::string_view text = "com.atproto.repo.getRecord";
  auto nsid = Nsid::parse(text);
  ASSERT_TRUE(nsid);
  EXPECT_EQ(nsid->raw().data(), text.data());  // borrowed, not copied
  // "com.", "atproto." and "repo." take 4 + 8 + 5 = 17 bytes, so the name starts at offset 17.
  EXPECT_EQ(nsid->nameStart(), 17u);
  EXPECT_EQ(nsid->raw().substr(nsid->nameStart()), "getRecord");
}

// --- DID ---

struct DidCase {
  std::string text;
  bool valid;
  // Refused rows leave this and the two strings below at their defaults, which the test never
  // compares.
  Did::Method method = Did::Method::other;
  std::string method_str = "";
  std::string identifier = "";
};

// The method name takes lower-case letters only, so "pl2" and "PLC" fail. The identifier keeps its
// case and may hold ":" and "%", but may not end in either. Percent escapes are not checked for
// two digits: "%2:" is accepted.
std::vector<DidCase> didCases() {
  // The prefix "did:plc:" is 8 bytes, so 2040 letters bring the whole text to exactly 2048, the
  // longest accepted length.
  std::string at2048 = "did:plc:" + repeat('a', 2048 - 8);
  return {
      {"did:plc:abc123", true, Did::Method::plc, "plc", "abc123"},
      {"did:web:a:b:c", true, Did::Method::web, "web", "a:b:c"},
      {"did:web:localhost%3A8080", true, Did::Method::web, "web", "localhost%3A8080"},
      {"did:example:abc", true, Did::Method::other, "example", "abc"},
      {"did:plc:ABC", true, Did::Method::plc, "plc", "ABC"},
      {"did:x:A-z_0.9%2:q", true, Did::Method::other, "x", "A-z_0.9%2:q"},
      {at2048, true, Did::Method::plc, "plc", at2048.substr(8)},
      {at2048 + "a", false},
      {"", false},
      {"did:plc:", false},
      {"did::abc", false},
      {"did:plc", false},
      {"did:", false},
      {"did:web:web.example:", false},
      {"did:web:web.example%", false},
      {"did:Web:x", false},
      {"did:PLC:x", false},
      {"did:pl2:x", false},
      {"DID:plc:x", false},
      {"did:plc:a#b", false},
      {"did:plc:a/b", false},
      {"did:plc:a?b", false},
      {"did:plc:a[b]", false},
      {"did:plc:a@b", false},
      {"did:plc:a b", false},
      {"did:plc:caf\xc3\xa9", false},
      {" did:plc:abc", false},
  };
}

TEST(DidParse, FollowsTheDidRules) {
  auto cases = didCases();  // kept alive: a Did borrows its text
  for (const auto& c : cases) {
    auto did = Did::parse(c.text);
    // Messages show only the first 40 bytes, as two rows are over 2000 long.
    ASSERT_EQ(did.has_value(), c.valid) << c.text.substr(0, 40);
    if (!did) continue;
    EXPECT_EQ(did->method(), c.method) << c.text.substr(0, 40);
    EXPECT_EQ(did->methodStr(), c.method_str) << c.text.substr(0, 40);
    EXPECT_EQ(did->identifier(), c.identifier) << c.text.substr(0, 40);
    // Equal pointers prove that the Did refers to the caller's text.
    EXPECT_EQ(did->raw().data(), c.text.data());
  }
}

TEST(DidParse, TellsIdentifierBytes) {
  EXPECT_TRUE(Did::isValidIdentifier("abc:DEF%20-._9"));
  EXPECT_FALSE(Did::isValidIdentifier("a#b"));
  // The explicit length carries the NUL into the call; a plain literal would end at "a" and be
  // valid.
  EXPECT_FALSE(Did::isValidIdentifier(std::string_view("a\0b", 3)));
}

// --- Handle ---

std::vector<TextCase> handleCases() {
  // 63 is the longest label accepted; the rows below try it in first and last place.
  std::string label63 = repeat('a', 63);
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253
  std::string at253 = label63 + "." + label63 + "." + label63 + "." + repeat('b', 61);
  return {
      {"alice.example", true},
      {"a.b.c", true},
      {"1alice.example", true},  // only the last label must begin with a letter
      {"Alice.Example", true},
      {"x-1.b2", true},
      {"example", false},
      {"alice.example.", false},
      {".alice.example", false},
      {"alice..example", false},
      {"-alice.example", false},
      {"alice-.example", false},
      {"alice.example-", false},
      {"alice.123", false},
      {"alice.1abc", false},
      {"al_ice.example", false},
      {"al ice.example", false},
      {"\xc3\xa4lice.example", false},
      {"alice.ex\x7f", false},
      {"", false},
      {label63 + ".example", true},
      {label63 + "a.example", false},
      {"example." + label63, true},
      {at253, true},
      {at253 + "b", false},
  };
}

TEST(HandleParse, FollowsTheLabelRules) {
  for (const auto& [text, valid] : handleCases())
    EXPECT_EQ(Handle::parse(text).has_value(), valid) << text << " (" << text.size() << " bytes)";
}

// Upper case is accepted and handed back unchanged, so code that compares handles must deal with
// case itself.
TEST(HandleParse, KeepsLetterCase) {
  constexpr std::string_view text = "Alice.Example";
  auto handle = Handle::parse(text);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->str(), "Alice.Example");
  EXPECT_EQ(handle->str().data(), text.data());
}

TEST(SyntaxParse, NeverAllocates) {
  // The tables hold std::string and allocate, so they are built before the count is taken.
  auto nsids = nsidCases();
  auto dids = didCases();
  auto handles = handleCases();
  size_t before = testing::allocationCount();
  size_t valid = 0;
  for (const auto& c : nsids) valid += Nsid::parse(c.text).has_value();
  for (const auto& c : dids) {
    // Only plc and web are counted here, which also runs method() inside the measured part.
    if (auto did = Did::parse(c.text)) valid += did->method() != Did::Method::other;
  }
  for (const auto& c : handles) valid += Handle::parse(c.text).has_value();
  EXPECT_EQ(testing::allocationCount(), before);
  // Shows that the loops reached accepted input, not just early refusals.
  EXPECT_GT(valid, 0u);
}

}  // namespace
}  // namespace kelvarin
