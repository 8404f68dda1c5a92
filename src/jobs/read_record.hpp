// A record answer read where it arrived, on its job thread, together with all that its conversion
// to engine values can work out without the engine: the main thread then only makes the values.
#pragma once

#include "platform/json/value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin {

inline constexpr uint32_t kUnshared = UINT32_MAX;
// Short texts are where records repeat themselves (types, states, tags, names); long ones rarely.
inline constexpr size_t kSharedTextLimit = 64;
// A record of ever new texts gains nothing from sharing them: past this many distinct ones, new
// texts are made where they occur, which bounds what the numbering holds.
inline constexpr uint32_t kMaxSharedTexts = uint32_t{1} << 16;

// The texts a conversion makes once and shares, engine Strings being copy-on-write: every member
// name, and every text value of at most kSharedTextLimit bytes. One entry per name and per text
// value, depth first in text order with a member's name before its value: the number of the
// first equal text (counted from 0 in order of first occurrence), or kUnshared; and the low bits
// of where the text is, with which the conversion checks that the entry is the one of the text at
// hand.
struct SharedText {
  uint32_t at;
  uint32_t number;

  static uint32_t placeOf(const char* text) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)); }
};
struct SharedTexts {
  std::vector<SharedText> texts;
  uint32_t distinct = 0;
};

SharedTexts shareTexts(const json::Value& root);

struct ReadRecord {
  json::Document tree;
  SharedTexts texts;
};

// Nothing when the text is no well-formed JSON within the nesting guard, or names one member
// twice within an object. Running out of memory is std::bad_alloc.
std::optional<ReadRecord> readRecord(std::string_view text);

}  // namespace kelvarin
