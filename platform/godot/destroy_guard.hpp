// The per-object destroy guard: an engine object of ours can be destroyed from two sides (the
// engine frees it, or our node record releases it), and each side must act exactly once.
// The guard is kept as the object's instance binding, in a pool of engine memory.
#pragma once

#include "platform/godot/interface.hpp"

namespace kelvarin::godot {

struct DestroyGuard {
  bool engine_started = false;   // the engine is freeing the object
  bool release_started = false;  // our side is destroying it
};

// Attaches a fresh guard to `object` as its instance binding. False when no memory was left.
bool attachGuard(ObjectPtr object);
// The guard of `object` (created on demand by the engine's lookup), or null.
DestroyGuard* guardOf(ObjectPtr object);
// Our side's release: destroys the object unless the engine has already started to.
void releaseObject(ObjectPtr object);
// Frees the pool's memory; guards still attached are given up with it.
void releaseGuardPool();
// Guards currently handed out, for the tests' bookkeeping.
size_t guardsInUse();

}  // namespace kelvarin::godot
