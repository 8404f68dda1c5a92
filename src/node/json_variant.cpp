#include "src/node/json_variant.hpp"

#include <string_view>
#include <unordered_map>

namespace kelvarin::json_variant {

godot::String str(std::string_view bytes) { return godot::String::fromBytes(bytes); }

namespace {

godot::Variant stringVariant(std::string_view bytes) {
  godot::String s = str(bytes);
  return godot::Variant::ofString(s);
}

// One conversion of a tree on the main thread, where it is a frame's hitch. Each distinct member
// name becomes one engine String for the whole conversion, however often it occurs, and every
// value is built straight into the slot of the container that keeps it: nothing is copied on
// the way.
class Converter {
 public:
  void fill(godot::Dictionary& out, const json::Object& object) {
    for (const json::Member& member : object) {
      godot::VariantPtr slot = godot::dictionarySlot(out.ptr(), key(member.name).ptr());
      godot::api().variant_destroy(slot);  // an entry with an equal key is replaced
      into(slot, member.value);
    }
  }

  // Builds the engine value of `value` in `slot`, which holds nothing (nil or destroyed).
  void into(godot::VariantPtr slot, const json::Value& value) {
    switch (value.kind()) {
      case json::Kind::null: return godot::api().variant_new_nil(slot);
      case json::Kind::boolean: {
        godot::Bool b = *value.getBool() ? 1 : 0;
        return godot::variantFrom(godot::kBool)(slot, &b);
      }
      case json::Kind::integer: {
        int64_t i = *value.getInt();
        return godot::variantFrom(godot::kInt)(slot, &i);
      }
      case json::Kind::floating: {
        double d = *value.getFloat();
        return godot::variantFrom(godot::kFloat)(slot, &d);
      }
      case json::Kind::number_text: return text(slot, value.getNumberText()->text);
      case json::Kind::string: return text(slot, *value.getString());
      case json::Kind::array: {
        godot::Array array;
        fill(array, *value.getArray());
        return godot::variantFrom(godot::kArray)(slot, array.ptr());
      }
      case json::Kind::object: {
        godot::Dictionary dictionary;
        fill(dictionary, *value.getObject());
        return godot::variantFrom(godot::kDictionary)(slot, dictionary.ptr());
      }
    }
    godot::api().variant_new_nil(slot);
  }

 private:
  void fill(godot::Array& out, const json::Array& elements) {
    const auto size = static_cast<godot::Int>(elements.size());
    if (size == 0) return;
    if (!godot::arrayResize(out.ptr(), size)) {
      for (const json::Value& element : elements) {
        godot::Variant item;
        godot::api().variant_destroy(item.ptr());
        into(item.ptr(), element);
        godot::arrayPushBack(out.ptr(), item.ptr());
      }
      return;
    }
    for (godot::Int i = 0; i < size; ++i) {
      godot::VariantPtr slot = godot::arraySlot(out.ptr(), i);
      godot::api().variant_destroy(slot);
      into(slot, elements[static_cast<size_t>(i)]);
    }
  }

  static void text(godot::VariantPtr slot, std::string_view bytes) {
    godot::String s = str(bytes);
    godot::variantFrom(godot::kString)(slot, s.ptr());
  }

  const godot::Variant& key(std::string_view name) {
    auto found = keys_.find(name);
    if (found != keys_.end()) return found->second;
    return keys_.emplace(name, stringVariant(name)).first->second;
  }

  // The names are views into the tree being converted, which outlives the conversion.
  std::unordered_map<std::string_view, godot::Variant> keys_;
};

}  // namespace

godot::Variant toVariant(const json::Value& value) {
  godot::Variant out;
  godot::api().variant_destroy(out.ptr());
  Converter().into(out.ptr(), value);
  return out;
}

void toDictionary(const json::Object& object, godot::Dictionary& out) { Converter().fill(out, object); }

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
