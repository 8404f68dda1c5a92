// JSON to engine values: the parsed body of a record response becomes a Dictionary, texts become
// engine Strings, and the signed-in account becomes the `session` Dictionary.
#pragma once

#include "platform/godot/values.hpp"
#include "platform/json/value.hpp"
#include "src/jobs/read_record.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvarin::json_variant {

godot::String str(std::string_view bytes);
// The engine Strings of the shared texts one conversion made, one per text; the values it made
// hold them too.
struct SharedStrings {
  std::vector<godot::Variant> made;
};

// `texts` are the shared texts of `value`, which is the root they were numbered from.
godot::Variant toVariant(const json::Value& value, const SharedTexts& texts);
// Fills `out`, an empty Dictionary, with the members of the record's root object in their text
// order (String keys); any other root gives nothing. `strings` (passed empty) keeps the shared
// Strings.
void toDictionary(const ReadRecord& record, SharedStrings& strings, godot::Dictionary& out);

void setStr(godot::Dictionary& dictionary, std::string_view key, godot::Variant value);
void setString(godot::Dictionary& dictionary, std::string_view key, std::string_view value);
void setInt(godot::Dictionary& dictionary, std::string_view key, int64_t value);

}  // namespace kelvarin::json_variant
