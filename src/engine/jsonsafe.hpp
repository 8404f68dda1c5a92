// A cheap guard run before JSON from outside is parsed: it refuses text whose bracket nesting
// goes deeper than the engine is willing to walk. It checks nesting only; malformed text passes
// and is left to the JSON reader.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvarin::jsonsafe {

inline constexpr size_t kMaxDepth = 64;

// True when the nesting of "[" and "{" outside strings never exceeds `limit`.
bool depthWithin(std::string_view body, size_t limit);

inline bool within(std::string_view body) { return depthWithin(body, kMaxDepth); }

}  // namespace kelvarin::jsonsafe
