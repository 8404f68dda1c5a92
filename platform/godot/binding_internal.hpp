// How the parts of the engine binding reach each other; not for use outside platform/godot.
#pragma once

#include "platform/godot/binding.hpp"

namespace kelvarin::godot {

// Fills `api` with every function `version` has. False when one of them is missing.
bool fetchAll(Api& api, Version version, GetProcAddress get);
// The engine's function lookup, for functions fetched on first use.
GetProcAddress procAddress();

// A set-up again (a reload) must not keep what the previous engine handed out.
void forgetLateFunctions();
void forgetObjectMethods();
void forgetBuiltins();

}  // namespace kelvarin::godot
