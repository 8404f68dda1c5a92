#include "platform/godot/destroy_guard.hpp"

#include "platform/godot/binding.hpp"

#include <new>

namespace kelvarin::godot {
namespace {

constexpr size_t kGuardsPerChunk = 64;

union Slot {
  DestroyGuard guard;
  Slot* next_free;
};
struct Chunk {
  Chunk* next;
  Slot slots[kGuardsPerChunk];
};

Chunk* g_chunks = nullptr;
Slot* g_free = nullptr;
size_t g_in_use = 0;

DestroyGuard* take() {
  if (!g_free) {
    void* memory = api().mem_alloc(sizeof(Chunk));
    if (!memory) return nullptr;
    auto* chunk = static_cast<Chunk*>(memory);
    chunk->next = g_chunks;
    g_chunks = chunk;
    for (size_t i = 0; i < kGuardsPerChunk; ++i) {
      chunk->slots[i].next_free = g_free;
      g_free = &chunk->slots[i];
    }
  }
  Slot* slot = g_free;
  g_free = slot->next_free;
  ++g_in_use;
  return new (&slot->guard) DestroyGuard{};
}

void give(DestroyGuard* guard) {
  auto* slot = reinterpret_cast<Slot*>(guard);
  slot->next_free = g_free;
  g_free = slot;
  --g_in_use;
}

void* onCreate(void*, void*) { return take(); }
void onFree(void*, void*, void* binding) {
  if (binding) give(static_cast<DestroyGuard*>(binding));
}
Bool onReference(void*, void*, Bool) { return 1; }

const InstanceBindingCallbacks kCallbacks{onCreate, onFree, onReference};

}  // namespace

bool attachGuard(ObjectPtr object) {
  DestroyGuard* guard = take();
  if (!guard) return false;
  api().object_set_instance_binding(object, library(), guard, &kCallbacks);
  return true;
}

DestroyGuard* guardOf(ObjectPtr object) {
  return static_cast<DestroyGuard*>(api().object_get_instance_binding(object, library(), &kCallbacks));
}

void releaseGuardPool() {
  while (g_chunks) {
    Chunk* next = g_chunks->next;
    api().mem_free(g_chunks);
    g_chunks = next;
  }
  g_free = nullptr;
  g_in_use = 0;
}

size_t guardsInUse() { return g_in_use; }

}  // namespace kelvarin::godot
