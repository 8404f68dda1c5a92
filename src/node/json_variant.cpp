#include "src/node/json_variant.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kelvarin::json_variant {

godot::String str(std::string_view bytes) { return godot::String::fromBytes(bytes); }

namespace {

godot::Variant stringVariant(std::string_view bytes) {
  godot::String s = str(bytes);
  return godot::Variant::ofString(s);
}

// One conversion of a tree on the main thread, where it is a frame's hitch. What needs no engine
// call was worked out on the job thread: each shared text becomes one engine String at its first
// occurrence and is copied (a count, not the text) at the others. Every value is built straight
// into the slot of the container that keeps it: nothing is copied on the way.
class Converter {
 public:
  Converter(const SharedTexts& texts, std::vector<godot::Variant>& made) : texts_(texts.texts), made_(made) {
    made_.reserve(texts.distinct);
  }

  void fill(godot::Dictionary& out, const json::Object& object) {
    for (const json::Member& member : object) {
      const uint32_t number = numberOf(member.name);
      godot::VariantPtr slot;
      if (number == kUnshared) {
        godot::Variant name = stringVariant(member.name);
        slot = godot::dictionarySlot(out.ptr(), name.ptr());
      } else {
        slot = godot::dictionarySlot(out.ptr(), shared(number, member.name).ptr());
      }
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
      case json::Kind::string: {
        const std::string_view bytes = *value.getString();
        const uint32_t number = numberOf(bytes);
        if (number == kUnshared) return text(slot, bytes);
        return godot::api().variant_new_copy(slot, shared(number, bytes).ptr());
      }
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

  // The entries follow the walk of the tree they were made for; one that is not this text's
  // is a fault of ours, never a text to put in its place.
  uint32_t numberOf(std::string_view bytes) {
    if (next_ == texts_.size() || texts_[next_].at != SharedText::placeOf(bytes.data()))
      throw std::logic_error("shared texts do not match the tree");
    return texts_[next_++].number;
  }

  const godot::Variant& shared(uint32_t number, std::string_view bytes) {
    if (number < made_.size()) return made_[number];
    if (number != made_.size()) throw std::logic_error("shared texts do not match the tree");
    made_.push_back(stringVariant(bytes));
    return made_.back();
  }

  const std::vector<SharedText>& texts_;
  size_t next_ = 0;
  std::vector<godot::Variant>& made_;  // one per shared text met so far, in number order
};

}  // namespace

godot::Variant toVariant(const json::Value& value, const SharedTexts& texts) {
  SharedStrings strings;
  godot::Variant out;
  godot::api().variant_destroy(out.ptr());
  Converter(texts, strings.made).into(out.ptr(), value);
  return out;
}

void toDictionary(const ReadRecord& record, SharedStrings& strings, godot::Dictionary& out) {
  if (const json::Object* object = record.tree.getObject()) Converter(record.texts, strings.made).fill(out, *object);
}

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
