/*
 * Parses a DNS-over-HTTPS body into a Response, checking types as it goes. The root object is read
 * member by member; the two lists hand each of their entries to a reader of their own, which uses
 * the same member helper. The first failure ends the read and its error is passed up unchanged, so
 * a caller gets a complete Response or none.
 */
#include "protocol/internal/identity/dns_json.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/typed.hpp"

#include <limits>

namespace kelvarin::dns_json {

namespace {

using json::errors::MissingField;
using json::errors::UnexpectedToken;

// The members are signed 32-bit: a number outside that range is of the wrong type.
bool readScalar(const json::Value& v, int32_t& out) {
  // The range is tested on the 64-bit value, before the cast: a TTL of 2147483648 is refused
  // instead of wrapping to a negative number.
  const int64_t* i = v.getInt();
  if (i == nullptr || *i < std::numeric_limits<int32_t>::min() || *i > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out = static_cast<int32_t>(*i);
  return true;
}
// Overload resolution prefers the plain function above for int32_t, so this template serves the
// other member types, here bool, std::string and std::optional<std::string>.
template <class T>
bool readScalar(const json::Value& v, T& out) {
  return json::readInto(v, out);
}

// A required member must be there and not null; an optional one keeps its default when it is
// missing or null.
template <class T>
Status member(const json::Value& object, std::string_view name, T& out, bool required) {
  const json::Value* v = object.find(name);
  if (v == nullptr || (v->isNull() && !required)) {
    // Only a missing member gets here when required is set; a null one goes on to readScalar.
    if (required) return MissingField;
    return {};
  }
  if (!readScalar(*v, out)) return UnexpectedToken;
  return {};
}

Result<Question> readQuestion(const json::Value& v) {
  if (v.getObject() == nullptr) return UnexpectedToken;
  Question q;
  if (auto s = member(v, "name", q.name, true); !s) return s.error();
  if (auto s = member(v, "type", q.type, true); !s) return s.error();
  return q;
}

Result<Answer> readAnswer(const json::Value& v) {
  if (v.getObject() == nullptr) return UnexpectedToken;
  Answer a;
  if (auto s = member(v, "name", a.name, true); !s) return s.error();
  if (auto s = member(v, "type", a.type, true); !s) return s.error();
  if (auto s = member(v, "TTL", a.ttl, true); !s) return s.error();
  // Data is the one optional member of an answer, so users of the list must test it before reading
  // the text.
  if (auto s = member(v, "data", a.data, false); !s) return s.error();
  return a;
}

// An optional list: missing or null leaves it absent; anything but an array of good entries fails.
template <class T, class ReadOne>
Status list(const json::Value& object, std::string_view name, std::optional<std::vector<T>>& out,
            ReadOne readOne) {
  const json::Value* v = object.find(name);
  if (v == nullptr || v->isNull()) return {};
  const json::Array* entries = v->getArray();
  if (entries == nullptr) return UnexpectedToken;
  std::vector<T> items;
  items.reserve(entries->size());
  for (const json::Value& entry : *entries) {
    auto item = readOne(entry);
    if (!item) return item.error();
    items.push_back(std::move(*item));
  }
  // Assigned only after every entry was read, so a failure leaves out untouched. An empty array
  // gives a present but empty list, which differs from an absent one.
  out = std::move(items);
  return {};
}

}  // namespace

Result<Response> read(std::string_view body, Flags flags) {
  auto root = json::parse(body);
  if (!root) return root.error();
  if (root->getObject() == nullptr) return UnexpectedToken;
  const bool flags_required = flags == Flags::required;
  Response r;
  if (auto s = member(*root, "Status", r.status, true); !s) return s.error();
  // Each name is paired with a pointer into r. With Flags::default_false a missing or null flag
  // stays false, but one of the wrong type still fails.
  for (auto [name, flag] : {std::pair{"TC", &r.tc}, std::pair{"RD", &r.rd}, std::pair{"RA", &r.ra},
                            std::pair{"AD", &r.ad}, std::pair{"CD", &r.cd}}) {
    if (auto s = member(*root, name, *flag, flags_required); !s) return s.error();
  }
  if (auto s = list(*root, "Question", r.question, readQuestion); !s) return s.error();
  if (auto s = list(*root, "Answer", r.answer, readAnswer); !s) return s.error();
  return r;
}

}  // namespace kelvarin::dns_json
