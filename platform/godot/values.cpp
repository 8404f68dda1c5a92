/*
 * Makes, moves and releases engine Strings and Variants. The static makers start with `live_`
 * false and set it once the engine has filled the storage, so a destructor releases only what was
 * built. Moving a Variant passes `live_` on with the bytes, leaving one owner.
 */
#include "platform/godot/values.hpp"

namespace kelvarin::godot {

String String::fromBytes(std::string_view bytes) {
  String s;
  const Api& a = api();
  const auto size = static_cast<Int>(bytes.size());
  if (a.string_new_with_utf8_chars_and_len2) {
    // Zero means the bytes were valid UTF-8. Any other result falls through to Latin-1, where
    // every byte is a character: a lone 0xE9 becomes U+00E9.
    if (a.string_new_with_utf8_chars_and_len2(&s.s_, bytes.data(), size) == 0) {
      s.live_ = true;
      return s;
    }
    destructorOf(kString)(&s.s_);  // what the engine decoded before it gave up
    s.s_ = {};
    a.string_new_with_latin1_chars_and_len(&s.s_, bytes.data(), size);
  } else {
    a.string_new_with_utf8_chars_and_len(&s.s_, bytes.data(), size);
  }
  s.live_ = true;
  return s;
}

String String::fromLatin1(std::string_view bytes) {
  String s;
  api().string_new_with_latin1_chars_and_len(&s.s_, bytes.data(), static_cast<Int>(bytes.size()));
  s.live_ = true;
  return s;
}

String::~String() {
  if (live_) destructorOf(kString)(&s_);
}

Variant::Variant() : live_(true) { api().variant_new_nil(&v_); }

Variant::Variant(Variant&& other) noexcept : v_(other.v_), live_(std::exchange(other.live_, false)) {}

Variant::~Variant() {
  if (live_) api().variant_destroy(&v_);
}

Variant Variant::wrap(VariantType type, TypePtr value) {
  Variant v{Raw{}};
  variantFrom(type)(&v.v_, value);
  v.live_ = true;
  return v;
}

Variant Variant::ofBool(bool value) {
  Bool b = value ? 1 : 0;
  return wrap(kBool, &b);
}
Variant Variant::ofInt(int64_t value) { return wrap(kInt, &value); }
Variant Variant::ofFloat(double value) { return wrap(kFloat, &value); }
Variant Variant::ofString(String& value) { return wrap(kString, value.ptr()); }

}  // namespace kelvarin::godot
