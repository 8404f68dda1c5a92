// What the entry records for registration: the classes to hand to the engine at their level,
// with their methods and signals. Every record lives in an arena of engine memory, freed at once
// when the scene level is deinitialized.
#pragma once

#include "platform/godot/allocator.hpp"
#include "platform/godot/binding.hpp"

#include <cstddef>

namespace kelvarin::root {

class Arena {
 public:
  explicit Arena(godot::EngineAllocator allocator) : allocator_(allocator) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { freeAll(); }
  // Zeroed memory; stops the process with "OOM" when the engine has none.
  void* allocate(size_t size);
  template <class T>
  T* make(size_t count = 1) {
    return static_cast<T*>(allocate(sizeof(T) * count));
  }
  void freeAll();

 private:
  struct Block {
    Block* next;
    size_t used;
    size_t capacity;
  };
  godot::EngineAllocator allocator_;
  Block* blocks_ = nullptr;
};

struct MethodEntry {
  const char* name;
  godot::MethodCall call;
  godot::MethodPtrCall ptrcall;
  const godot::VariantType* argument_types;
  uint32_t argument_count;
  bool has_result;
  godot::VariantType result_type;
  MethodEntry* next;
};

struct SignalArgument {
  const char* name;
  godot::VariantType type;
};

struct SignalEntry {
  const char* name;
  const SignalArgument* arguments;
  uint32_t argument_count;
  SignalEntry* next;
};

struct ClassEntry {
  const char* name;
  const char* parent;
  godot::InitializationLevel level;
  godot::EngineAllocator* class_userdata;  // handed back by the engine to every instance callback
  godot::ClassCallbacks callbacks;          // with the class flags
  MethodEntry* methods;  // in registration order
  MethodEntry** methods_tail;
  SignalEntry* signals;
  SignalEntry** signals_tail;
  ClassEntry* next;
};

class Registry {
 public:
  Registry() : arena_(allocator_) {}
  godot::EngineAllocator& allocator() { return allocator_; }
  Arena& arena() { return arena_; }

  ClassEntry& addClass(const char* name, const char* parent, godot::InitializationLevel level);
  void addMethod(ClassEntry& c, const MethodEntry& method);
  void addSignal(ClassEntry& c, const char* name, const SignalArgument* arguments, uint32_t count);

  // Hands every class of `level` to the engine, with its methods and then its signals.
  void commit(godot::InitializationLevel level);
  ClassEntry* classes() { return classes_; }

 private:
  godot::EngineAllocator allocator_;
  Arena arena_;
  ClassEntry* classes_ = nullptr;
  ClassEntry** classes_tail_ = &classes_;
};

}  // namespace kelvarin::root
