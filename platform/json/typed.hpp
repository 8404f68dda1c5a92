// Typed reading of a JSON object into a record, declared once per record:
//
//   struct Tokens { std::string accessJwt; std::optional<std::string> handle; };
//   auto tokens = json::readAs<Tokens>(value, json::required("accessJwt", &Tokens::accessJwt),
//                                              json::optional("handle", &Tokens::handle));
//
// Members not declared are skipped; optional members that are missing (or null) keep the
// record's default; a member of the wrong type is refused.
#pragma once

#include "platform/error.hpp"
#include "platform/json/value.hpp"
#include "platform/secret.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::json {

namespace errors {
inline constexpr Error MissingField{"MissingField"};
inline constexpr Error UnexpectedToken{"UnexpectedToken"};
}  // namespace errors

// One conversion per member type; false means the JSON value is of another type.
inline bool readInto(const Value& v, std::string& out) {
  if (auto* s = v.getString()) return out = *s, true;
  return false;
}
inline bool readInto(const Value& v, Secret& out) {
  if (auto* s = v.getString()) return out = Secret(*s), true;
  return false;
}
inline bool readInto(const Value& v, bool& out) {
  if (auto* b = v.getBool()) return out = *b, true;
  return false;
}
inline bool readInto(const Value& v, int64_t& out) {
  if (auto* i = v.getInt()) return out = *i, true;
  return false;
}
inline bool readInto(const Value& v, double& out) {
  if (auto* i = v.getInt()) return out = static_cast<double>(*i), true;
  if (auto* d = v.getFloat()) return out = *d, true;
  return false;
}
inline bool readInto(const Value& v, Value& out) { return out = v, true; }
template <class T>
bool readInto(const Value& v, std::optional<T>& out) {
  if (v.isNull()) return out.reset(), true;
  T inner{};
  if (!readInto(v, inner)) return false;
  out = std::move(inner);
  return true;
}

template <class Record, class Member>
struct Field {
  std::string_view name;
  Member Record::*member;
  bool required;
};

template <class Record, class Member>
constexpr Field<Record, Member> required(std::string_view name, Member Record::*member) {
  return {name, member, true};
}
template <class Record, class Member>
constexpr Field<Record, Member> optional(std::string_view name, Member Record::*member) {
  return {name, member, false};
}

template <class Record, class Member>
Status readField(const Value& object, Record& record, const Field<Record, Member>& field) {
  const Value* v = object.find(field.name);
  if (v == nullptr || (v->isNull() && !field.required)) {
    if (field.required) return errors::MissingField;
    return {};
  }
  if (!readInto(*v, record.*field.member)) return errors::UnexpectedToken;
  return {};
}

template <class Record, class... Fields>
Result<Record> readAs(const Value& value, const Fields&... fields) {
  if (value.getObject() == nullptr) return errors::UnexpectedToken;
  Record record{};
  Status status;
  ((status = readField(value, record, fields)) && ...);
  if (!status) return status.error();
  return record;
}

}  // namespace kelvarin::json
