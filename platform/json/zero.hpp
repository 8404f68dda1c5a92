// Overwrites every text of a parsed tree (strings, member names, number texts) before it is
// freed: a tree read from a session or token answer holds the tokens.
#pragma once

#include "platform/json/value.hpp"

namespace kelvarin::json {

// Found by ZeroOnExit (platform/secret.hpp) for a Value, an Array or an Object.
void zero(Value& value);
void zero(Array& elements);
void zero(Object& members);

}  // namespace kelvarin::json
