#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "tests/protocol/allocation_counter.hpp"

#include <gtest/gtest.h>

namespace kelvarin::json {
namespace {

Document tree() {
  auto v = parse(R"({"a":[{"b":true}],"n":5,"s":"text","":{"":"empty"},"o":{"x.y":1},)"
                 R"("arr":[1,"two",[3]],"t":"true"})");
  EXPECT_TRUE(v);
  return v ? std::move(*v) : Document();
}

struct PathCase { std::string_view path; bool found; };
constexpr PathCase kPaths[] = {
    {"a.0.b", true},
    {"a.0", true},
    {"a", true},
    {"a.1.b", false},    // index past the end
    {"a.x.b", false},    // not an index
    {"a.-1.b", false},
    {"a.+0.b", false},   // digits only
    {"a. 0.b", false},
    {"a.0.b.c", false},  // a bool has no children
    {"n.0", false},
    {"s.0", false},
    {"arr.2.0", true},
    {"arr.18446744073709551616", false},  // does not fit an index
    {"A", false},        // names match exactly
    {"a.", false},       // trailing dot: an empty segment, and an array has no such element
    {"", true},          // one empty segment: the member named ""
    {".", true},         // member "" then member "" of it
    {"o.x.y", false},    // a dot always separates
    {"missing", false},
};

TEST(JsonPath, WalksMembersAndIndices) {
  Document root = tree();
  for (auto [path, found] : kPaths) EXPECT_EQ(getPath(root, path) != nullptr, found) << path;
  EXPECT_EQ(getPath(root, "a.0.b"), (*root.find("a")->getArray())[0].find("b"));
}

TEST(JsonPath, EmptyPathSelectsTheEmptyMember) {
  Document root = tree();
  EXPECT_EQ(getPath(root, ""), &(*root.getObject())[3].value);
  EXPECT_EQ(getString(root, "."), "empty");
}

TEST(JsonPath, TypedGettersNeverConvert) {
  Document root = tree();
  EXPECT_EQ(getBool(root, "a.0.b"), true);
  EXPECT_EQ(getBool(root, "a.1.b"), std::nullopt);
  EXPECT_EQ(getBool(root, "t"), std::nullopt);  // the text "true" is not a bool
  EXPECT_EQ(getBool(root, "n"), std::nullopt);
  EXPECT_EQ(getString(root, "s"), "text");
  EXPECT_EQ(getString(root, "n"), std::nullopt);  // a number is not text
  EXPECT_EQ(getString(root, "a.0.b"), std::nullopt);
  EXPECT_EQ(getString(root, "missing"), std::nullopt);
  auto arr = getArray(root, "arr");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->size(), 3u);
  EXPECT_EQ(arr->data(), root.find("arr")->getArray()->data());  // a view, not a copy
  EXPECT_FALSE(getArray(root, "s"));
  EXPECT_FALSE(getArray(root, "o"));
}

TEST(JsonPath, StringResultIsAViewIntoTheTree) {
  Document root = tree();
  auto s = getString(root, "s");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->data(), root.find("s")->getString()->data());
}

TEST(JsonPath, NeverAllocates) {
  Document root = tree();
  size_t before = testing::allocationCount();
  size_t found = 0;
  for (auto [path, expected] : kPaths) found += getPath(root, path) != nullptr;
  found += getString(root, "s").has_value() + getBool(root, "a.0.b").has_value() +
           getArray(root, "arr").has_value();
  EXPECT_EQ(testing::allocationCount(), before);
  EXPECT_GT(found, 3u);
}

}  // namespace
}  // namespace kelvarin::json
