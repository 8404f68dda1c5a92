/*
 * Walks a value tree by kind, handing strings, member names and number texts to kelvarin::zero and
 * recursing through arrays and objects; null, booleans, integers and floats match no branch and
 * stay unchanged.
 */
#include "platform/json/zero.hpp"

#include "platform/secret.hpp"

namespace kelvarin::json {

void zero(Value& value) {
  if (auto* text = value.getString()) {
    kelvarin::zero(*text);
  } else if (auto* elements = value.getArray()) {
    zero(*elements);
  } else if (auto* members = value.getObject()) {
    zero(*members);
  } else if (auto* number = const_cast<NumberText*>(value.getNumberText())) {
    kelvarin::zero(number->text);
  }
}

void zero(Array& elements) {
  for (auto& element : elements) zero(element);
}

void zero(Object& members) {
  for (auto& member : members) {
    kelvarin::zero(member.name);
    zero(member.value);
  }
}

}  // namespace kelvarin::json
