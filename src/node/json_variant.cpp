#include "src/node/json_variant.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kelvarin::json_variant {

godot::String str(std::string_view bytes) { return godot::String::fromBytes(bytes); }

namespace {

godot::Variant stringVariant(std::string_view bytes) {
  godot::String s = str(bytes);
  return godot::Variant::ofString(s);
}

// The member names met in one conversion, each with its engine String. A name is looked up at
// every occurrence, so the table is flat and keeps short names in its own slots: the name it is
// compared with is at hand, not in a far part of the tree.
class Keys {
 public:
  // The String of `name`, or null when the name is new (then `add` it).
  const godot::Variant* find(std::string_view name, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.index == 0) return nullptr;
      // An empty name may have no data at all, which memcmp must not be given.
      if (slot.hash == hash && slot.size == name.size() &&
          (name.empty() || std::memcmp(slot.bytes(), name.data(), name.size()) == 0))
        return &strings_[slot.index - 1];
    }
  }

  // `name` must stay valid while the table lives (it points into the tree being converted).
  const godot::Variant& add(std::string_view name, uint64_t hash, godot::Variant string) {
    if ((strings_.size() + 1) * 2 > slots_.size()) grow();
    strings_.push_back(std::move(string));
    place(Slot::of(name, hash, static_cast<uint32_t>(strings_.size())));
    return strings_.back();
  }

  static uint64_t hashOf(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3u;
    return h;
  }

 private:
  struct Slot {
    static constexpr size_t kInline = 16;
    uint64_t hash = 0;
    size_t size = 0;
    uint32_t index = 0;  // into strings_, from 1; 0: empty
    char inline_bytes[kInline] = {};
    const char* data = nullptr;
    const char* bytes() const { return size <= kInline ? inline_bytes : data; }
    static Slot of(std::string_view name, uint64_t hash, uint32_t index) {
      Slot slot;
      slot.hash = hash;
      slot.size = name.size();
      slot.index = index;
      slot.data = name.data();
      if (!name.empty() && name.size() <= kInline) std::memcpy(slot.inline_bytes, name.data(), name.size());
      return slot;
    }
  };

  void place(const Slot& slot) {
    size_t i = slot.hash & (slots_.size() - 1);
    while (slots_[i].index != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 32 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.index != 0) place(slot);
  }

  std::vector<Slot> slots_;
  std::vector<godot::Variant> strings_;
};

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
    const uint64_t hash = Keys::hashOf(name);
    if (const godot::Variant* found = keys_.find(name, hash)) return *found;
    return keys_.add(name, hash, stringVariant(name));
  }

  // The names are views into the tree being converted, which outlives the conversion.
  Keys keys_;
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
