// The dynamic JSON value tree: eight kinds, object members kept in text order. Numbers keep the
// distinction scripts see: integer, float, or the exact text of a number neither can hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvarin::json {

enum class Kind : uint8_t { null, boolean, integer, floating, number_text, string, array, object };

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

struct NumberText {
  std::string text;
  friend bool operator==(const NumberText&, const NumberText&) = default;
};

class Value {
 public:
  // Defined below Member: an object's members must be a complete type first.
  Value();
  explicit Value(bool b);
  explicit Value(int64_t i);
  explicit Value(double d);
  explicit Value(NumberText n);
  explicit Value(std::string s);
  explicit Value(Array a);
  explicit Value(Object o);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Typed views: null when the value is of another kind.
  const bool* getBool() const { return std::get_if<bool>(&v_); }
  const int64_t* getInt() const { return std::get_if<int64_t>(&v_); }
  const double* getFloat() const { return std::get_if<double>(&v_); }
  const NumberText* getNumberText() const { return std::get_if<NumberText>(&v_); }
  const std::string* getString() const { return std::get_if<std::string>(&v_); }
  const Array* getArray() const { return std::get_if<Array>(&v_); }
  const Object* getObject() const { return std::get_if<Object>(&v_); }
  std::string* getString() { return std::get_if<std::string>(&v_); }
  Array* getArray() { return std::get_if<Array>(&v_); }
  Object* getObject() { return std::get_if<Object>(&v_); }

  // The member of an object by name (first match), or null.
  const Value* find(std::string_view name) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, int64_t, double, NumberText, std::string, Array, Object> v_;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int64_t i) : v_(i) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(NumberText n) : v_(std::move(n)) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}

inline bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

inline const Value* Value::find(std::string_view name) const {
  if (auto* object = getObject()) {
    for (const auto& member : *object)
      if (member.name == name) return &member.value;
  }
  return nullptr;
}

}  // namespace kelvarin::json
