// The nesting guard on any bytes. On text the JSON reader accepts, brackets outside strings are
// exactly the tree's arrays and objects, so the guard must agree with the tree's real depth.
// A larger limit never refuses what a smaller one admits.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/jsonsafe.hpp"

#include <algorithm>

using namespace kelvarin;

namespace {

// Depth of arrays and objects: a scalar is 0, "[]" is 1. Bounded by the reader's own limit.
size_t depthOf(const json::Value& v) {
  size_t inner = 0;
  if (auto* array = v.getArray()) {
    for (const auto& element : *array) inner = std::max(inner, depthOf(element));
    return inner + 1;
  }
  if (auto* object = v.getObject()) {
    for (const auto& member : *object) inner = std::max(inner, depthOf(member.value));
    return inner + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  const bool within = jsonsafe::within(input);
  KELVARIN_FUZZ_CHECK(within == jsonsafe::depthWithin(input, jsonsafe::kMaxDepth));
  if (within) KELVARIN_FUZZ_CHECK(jsonsafe::depthWithin(input, jsonsafe::kMaxDepth + 1));
  if (!jsonsafe::depthWithin(input, 8)) KELVARIN_FUZZ_CHECK(!jsonsafe::depthWithin(input, 7));

  auto parsed = json::parse(input);
  if (!parsed) return 0;
  KELVARIN_FUZZ_CHECK(within == (depthOf(*parsed) <= jsonsafe::kMaxDepth));
  return 0;
}
