// Reads one value out of a JSON value tree by a dot-separated path: object members by exact name,
// array elements by decimal index ("a.0.b"). Every result is a view into the tree and lives as
// long as it; nothing is copied, and a missing or mistyped value is simply absent.
#pragma once

#include "platform/json/value.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace kelvarin::json {

// Null when the path leads nowhere. An empty path is one empty segment, a member named "".
const Value* getPath(const Value& value, std::string_view path);

// The value at the path when it is of the asked kind; numbers are never turned into text or bool.
std::optional<std::string_view> getString(const Value& value, std::string_view path);
std::optional<bool> getBool(const Value& value, std::string_view path);
std::optional<std::span<const Value>> getArray(const Value& value, std::string_view path);

}  // namespace kelvarin::json
