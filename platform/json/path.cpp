/*
 * Walks a value tree one path segment at a time: getPath splits at the dots, child takes each
 * step, and null ends the walk. The typed getters check the kind only of the value reached.
 */
#include "platform/json/path.hpp"

#include <charconv>
#include <cstddef>

namespace kelvarin::json {

namespace {

// Plain decimal digits only: no sign, no separators, no blanks.
std::optional<size_t> parseIndex(std::string_view segment) {
  if (segment.empty()) return std::nullopt;
  for (char c : segment)
    if (c < '0' || c > '9') return std::nullopt;
  size_t index = 0;
  auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
  // With digits only, this fails just when the number exceeds size_t. Leading zeros pass, so "007"
  // is 7.
  if (ec != std::errc() || end != segment.data() + segment.size()) return std::nullopt;
  return index;
}

// The value's kind decides how a segment reads: "0" is a name in an object, an index in an array.
const Value* child(const Value& value, std::string_view segment) {
  if (auto* object = value.getObject()) {
    for (const Member& member : *object)
      if (member.name == segment) return &member.value;
    return nullptr;
  }
  if (auto* array = value.getArray()) {
    auto index = parseIndex(segment);
    if (!index || *index >= array->size()) return nullptr;
    return &(*array)[*index];
  }
  return nullptr;
}

}  // namespace

const Value* getPath(const Value& value, std::string_view path) {
  const Value* current = &value;
  while (current != nullptr) {
    // For "a.0" the first pass takes "a" and leaves "0"; the second finds no dot, so substr takes
    // the rest. A trailing dot leaves one empty segment to look up.
    size_t dot = path.find('.');
    current = child(*current, path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return current;
}

std::optional<std::string_view> getString(const Value& value, std::string_view path) {
  const Value* v = getPath(value, path);
  if (v == nullptr) return std::nullopt;
  if (auto* s = v->getString()) return std::string_view(*s);
  return std::nullopt;
}

std::optional<bool> getBool(const Value& value, std::string_view path) {
  const Value* v = getPath(value, path);
  if (v == nullptr) return std::nullopt;
  if (auto* b = v->getBool()) return *b;
  return std::nullopt;
}

std::optional<std::span<const Value>> getArray(const Value& value, std::string_view path) {
  const Value* v = getPath(value, path);
  if (v == nullptr) return std::nullopt;
  if (auto* a = v->getArray()) return std::span<const Value>(*a);
  return std::nullopt;
}

}  // namespace kelvarin::json
