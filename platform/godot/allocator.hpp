// Memory taken from the engine (mem_alloc / mem_free): node records and registration data live here.
#pragma once

#include "platform/godot/binding.hpp"

#include <cstddef>

namespace kelvarin::godot {

struct EngineAllocator {
  void* allocate(size_t size) const { return api().mem_alloc(size); }
  void* reallocate(void* ptr, size_t size) const { return api().mem_realloc(ptr, size); }
  void deallocate(void* ptr) const { api().mem_free(ptr); }
};

// Where the engine's side cannot go on without memory (registration data, a node re-created
// after a reload): the process stops with "OOM".
[[noreturn]] void outOfMemory();

}  // namespace kelvarin::godot
