// Owning handles of the engine's builtins (String, Variant, Array, Dictionary): each is made and
// released only through the engine's own constructors and destructors.
#pragma once

#include "platform/godot/binding.hpp"

#include <string_view>
#include <utility>

namespace kelvarin::godot {

class String {
 public:
  // From bytes with their length: UTF-8 where the engine reports invalid input and the bytes
  // are valid, else Latin-1; an engine without the report takes the bytes as UTF-8 as they are.
  static String fromBytes(std::string_view bytes);
  static String fromLatin1(std::string_view bytes);
  String(String&& other) noexcept : s_(std::exchange(other.s_, {})), live_(std::exchange(other.live_, false)) {}
  String& operator=(String&&) = delete;
  ~String();
  StringPtr ptr() { return &s_; }

 private:
  String() = default;
  OpaqueStorage s_{};
  bool live_ = false;
};

class Variant {
 public:
  Variant();  // nil
  static Variant ofBool(bool value);
  static Variant ofInt(int64_t value);
  static Variant ofFloat(double value);
  static Variant ofString(String& value);
  static Variant wrap(VariantType type, TypePtr value);  // Array, Dictionary: a reference to value
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&&) = delete;
  ~Variant();
  VariantPtr ptr() { return &v_; }
  ConstVariantPtr ptr() const { return &v_; }

 private:
  struct Raw {};
  explicit Variant(Raw) {}
  VariantStorage v_{};
  bool live_ = false;
};

template <VariantType kType>
class Container {
 public:
  Container() { constructorOf(kType, kConstructorDefault)(&s_, nullptr); }
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  ~Container() { destructorOf(kType)(&s_); }
  TypePtr ptr() { return &s_; }
  Variant toVariant() { return Variant::wrap(kType, &s_); }

 private:
  OpaqueStorage s_{};
};
using Array = Container<kArray>;
using Dictionary = Container<kDictionary>;

}  // namespace kelvarin::godot
