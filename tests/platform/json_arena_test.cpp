// The memory of a parsed tree is wiped when the tree goes, also when the reader refuses the text
// half way: a token must not survive in memory handed back for the next document.
#include "platform/json/arena.hpp"
#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace kelvarin::json {
namespace {

constexpr std::string_view kToken = "tok-5f0c1e8a9b7d4c2e";

// Whether the next memory the arena hands out on this thread still shows the token: a released
// block is the first to be handed out again.
bool tokenLeftBehind() {
  Arena next;
  constexpr size_t kLook = 60000;  // within one block
  const char* bytes = next.allocate<char>(kLook);
  return std::search(bytes, bytes + kLook, kToken.begin(), kToken.end()) != bytes + kLook;
}

struct Case {
  const char* name;
  std::string text;
  bool accepted;
};

// The same object led by a member long enough that its tree starts in a block of the standard
// size, the kind a released arena keeps for the next document (a small document's are freed).
std::string inStandardBlocks(std::string object) {
  return object.insert(1, R"("pad":")" + std::string(16 << 10, 'p') + R"(",)");
}

TEST(JsonArena, TreeMemoryIsWipedOnEveryWayOut) {
  const std::string t(kToken);
  const Case kCases[] = {
      {"read and released", R"({"access_token":")" + t + R"(","n":1})", true},
      {"escaped", R"({"access_token":"\u0074)" + t.substr(1) + R"("})", true},
      {"repeated member after it", R"({"a":{"access_token":")" + t + R"("},"a":2})", false},
      {"cut short after it", R"({"access_token":")" + t + R"(","b":[1,)", false},
      {"bad escape after it", R"({"k":[")" + t + R"(","\x"]})", false},
      {"key holding it", R"({")" + t + R"(":true,"x":nul})", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      auto parsed = parse(inStandardBlocks(c.text));
      ASSERT_EQ(bool(parsed), c.accepted);
    }
    EXPECT_FALSE(tokenLeftBehind());
  }
}

TEST(JsonArena, ViewsStayValidWhenTheDocumentMoves) {
  auto parsed = parse(R"({"a":["x","y"],"b":{"c":"d"}})");
  ASSERT_TRUE(parsed);
  Document moved = std::move(*parsed);
  Document again = std::move(moved);
  ASSERT_NE(again.find("a"), nullptr);
  EXPECT_EQ(*(*again.find("a")->getArray())[1].getString(), "y");
  EXPECT_EQ(*again.find("b")->find("c")->getString(), "d");
}

TEST(JsonArena, LargeDocumentsSpanManyBlocks) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + std::string(40, 'x') + "\"";
  text += "]";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed);
  const Array& items = *parsed->getArray();
  ASSERT_EQ(items.size(), 20000u);
  EXPECT_EQ(*items[19999].getString(), "19999" + std::string(40, 'x'));
}

}  // namespace
}  // namespace kelvarin::json
