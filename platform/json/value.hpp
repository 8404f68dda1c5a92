// The dynamic JSON value tree: eight kinds, object members kept in text order. Numbers keep the
// distinction scripts see: integer, float, or the exact text of a number neither can hold.
//
// A parsed tree is a Document: its root value and the arena that every text, array and object
// under it lives in. A Value is a view into its Document, valid while the Document lives; copying
// one copies the view. The arena wipes its memory when the Document goes, since a tree may hold
// tokens.
#pragma once

#include "platform/json/arena.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace kelvarin::json {

enum class Kind : uint8_t { null, boolean, integer, floating, number_text, string, array, object };

class Value;
class Document;
struct Member;
using Array = std::span<const Value>;
using Object = std::span<const Member>;

struct NumberText {
  std::string_view text;
  friend bool operator==(const NumberText&, const NumberText&) = default;
};

class Value {
 public:
  Value() = default;  // null
  // A Document is not a Value to be copied out: the copy would outlive the tree it points into.
  Value(const Document&) = delete;
  Value(Document&&) = delete;
  Value& operator=(const Document&) = delete;
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;

  static Value ofBool(bool b) { return Value(Kind::boolean, U{.b = b}); }
  static Value ofInt(int64_t i) { return Value(Kind::integer, U{.i = i}); }
  static Value ofFloat(double d) { return Value(Kind::floating, U{.d = d}); }
  // The views must point into the arena of the Document the value ends up in.
  static Value ofNumberText(std::string_view text) { return Value(Kind::number_text, U{.n = {text}}); }
  static Value ofString(std::string_view text) { return Value(Kind::string, U{.s = text}); }
  static Value ofArray(Array elements) { return Value(Kind::array, U{.a = elements}); }
  static Value ofObject(Object members) { return Value(Kind::object, U{.o = members}); }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::null; }

  // Typed views: null when the value is of another kind.
  const bool* getBool() const { return kind_ == Kind::boolean ? &u_.b : nullptr; }
  const int64_t* getInt() const { return kind_ == Kind::integer ? &u_.i : nullptr; }
  const double* getFloat() const { return kind_ == Kind::floating ? &u_.d : nullptr; }
  const NumberText* getNumberText() const { return kind_ == Kind::number_text ? &u_.n : nullptr; }
  const std::string_view* getString() const { return kind_ == Kind::string ? &u_.s : nullptr; }
  const Array* getArray() const { return kind_ == Kind::array ? &u_.a : nullptr; }
  const Object* getObject() const { return kind_ == Kind::object ? &u_.o : nullptr; }

  // The member of an object by name (first match), or null.
  const Value* find(std::string_view name) const;

  // Deep: same kind and same contents, members in the same order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  union U {
    bool b;
    int64_t i = 0;
    double d;
    NumberText n;
    std::string_view s;
    Array a;
    Object o;
  };
  Value(Kind kind, U u) : u_(u), kind_(kind) {}

  U u_{};
  Kind kind_ = Kind::null;
};

struct Member {
  std::string_view name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// The root of a parsed tree and the memory of everything under it. Moving keeps every view
// valid: the arena's blocks stay where they are.
class Document : public Value {
 public:
  Document() = default;
  Document(Value root, Arena arena) : Value(root), arena_(std::move(arena)) {}
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const Value& root() const { return *this; }

 private:
  Arena arena_;
};

inline const Value* Value::find(std::string_view name) const {
  if (auto* object = getObject()) {
    for (const auto& member : *object)
      if (member.name == name) return &member.value;
  }
  return nullptr;
}

inline bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null: return true;
    case Kind::boolean: return a.u_.b == b.u_.b;
    case Kind::integer: return a.u_.i == b.u_.i;
    case Kind::floating: return a.u_.d == b.u_.d;
    case Kind::number_text: return a.u_.n == b.u_.n;
    case Kind::string: return a.u_.s == b.u_.s;
    case Kind::array: return std::equal(a.u_.a.begin(), a.u_.a.end(), b.u_.a.begin(), b.u_.a.end());
    case Kind::object: return std::equal(a.u_.o.begin(), a.u_.o.end(), b.u_.o.begin(), b.u_.o.end());
  }
  return false;
}

}  // namespace kelvarin::json
