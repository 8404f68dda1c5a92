/*
 * Rebuilds a JSON tree as engine values, depth first. toVariant converts one value and hands
 * objects to toDictionary, which calls toVariant again for each member; setStr is where every
 * dictionary entry is stored, including those of setString and setInt. The recursion goes as deep
 * as the JSON is nested, so the tree's depth must be bounded before it gets here.
 */
#include "src/json_variant/json_variant.hpp"

namespace kelvarin::json_variant {

godot::String str(std::string_view bytes) { return godot::String::fromBytes(bytes); }

namespace {
godot::Variant stringVariant(std::string_view bytes) {
  godot::String s = str(bytes);
  return godot::Variant::ofString(s);
}
}  // namespace

godot::Variant toVariant(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::null: return godot::Variant();
    case json::Kind::boolean: return godot::Variant::ofBool(*value.getBool());
    case json::Kind::integer: return godot::Variant::ofInt(*value.getInt());
    case json::Kind::floating: return godot::Variant::ofFloat(*value.getFloat());
    // A number the tree holds as text reaches the script as a String with the same characters, not
    // as a number.
    case json::Kind::number_text: return stringVariant(value.getNumberText()->text);
    case json::Kind::string: return stringVariant(*value.getString());
    case json::Kind::array: {
      godot::Array array;
      for (const json::Value& element : *value.getArray()) {
        godot::Variant item = toVariant(element);
        godot::arrayPushBack(array.ptr(), item.ptr());
      }
      return array.toVariant();
    }
    case json::Kind::object: {
      godot::Dictionary dictionary;
      toDictionary(*value.getObject(), dictionary);
      return dictionary.toVariant();
    }
  }
  return godot::Variant();
}

void toDictionary(const json::Object& object, godot::Dictionary& out) {
  for (const json::Member& member : object) setStr(out, member.name, toVariant(member.value));
}

// The key is stored as a String, and setting a key that is already present replaces its value, so
// the later of two equal keys wins.
void setStr(godot::Dictionary& dictionary, std::string_view key, godot::Variant value) {
  godot::Variant key_variant = stringVariant(key);
  godot::dictionarySet(dictionary.ptr(), key_variant.ptr(), value.ptr());
}

void setString(godot::Dictionary& dictionary, std::string_view key, std::string_view value) {
  setStr(dictionary, key, stringVariant(value));
}

void setInt(godot::Dictionary& dictionary, std::string_view key, int64_t value) {
  setStr(dictionary, key, godot::Variant::ofInt(value));
}

}  // namespace kelvarin::json_variant
