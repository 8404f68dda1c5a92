// The per-object destroy guard, kept as the object's instance binding in a pool of engine memory:
// it marks an object whose destruction the engine has started. Only the engine destroys our
// objects (a node record never releases its engine object first), so the mark is all there is.
#pragma once

#include "platform/godot/interface.hpp"

namespace kelvarin::godot {

struct DestroyGuard {
  bool engine_started = false;  // the engine is freeing the object
};

// Attaches a fresh guard to `object` as its instance binding. False when no memory was left.
bool attachGuard(ObjectPtr object);
// The guard of `object` (created on demand by the engine's lookup), or null.
DestroyGuard* guardOf(ObjectPtr object);
// Frees the pool's memory; guards still attached are given up with it.
void releaseGuardPool();
// Guards currently handed out, for the tests' bookkeeping.
size_t guardsInUse();

}  // namespace kelvarin::godot
