/*
 * Collects classes with their methods and signals in linked lists, then hands those of one level
 * to the engine in commit. The entries live in an arena of blocks from the engine's allocator, so
 * they never move and are released together. Names and argument tables are kept as pointers and
 * must stay valid until commit has read them. Whatever is added after its level was committed is
 * not registered by that commit.
 */
#include "src/root/registry.hpp"

#include <cstring>

namespace kelvarin::root {

namespace {
constexpr size_t kBlockSize = 4096;
constexpr size_t kAlign = alignof(std::max_align_t);
// With an alignment of 16, 1 becomes 16, 16 stays 16 and 17 becomes 32.
constexpr size_t roundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
}  // namespace

// Returns zeroed, aligned memory that cannot be freed singly. Callers need no null check, as a
// failed allocation goes to outOfMemory.
void* Arena::allocate(size_t size) {
  size = roundUp(size);
  const size_t header = roundUp(sizeof(Block));
  // Only the newest block is tried. With 4000 of 4096 bytes used, a request for 100, rounded to
  // 112, does not fit in the 96 left, so a new block starts and those 96 stay unused.
  if (!blocks_ || blocks_->capacity - blocks_->used < size) {
    const size_t capacity = size > kBlockSize ? size : kBlockSize;
    void* memory = allocator_.allocate(header + capacity);
    if (!memory) godot::outOfMemory();
    auto* block = static_cast<Block*>(memory);
    *block = Block{blocks_, 0, capacity};
    blocks_ = block;
  }
  char* p = reinterpret_cast<char*>(blocks_) + header + blocks_->used;
  blocks_->used += size;
  std::memset(p, 0, size);
  return p;
}

void Arena::freeAll() {
  while (blocks_) {
    // The link lies inside the block, so it is read before the block is freed.
    Block* next = blocks_->next;
    allocator_.deallocate(blocks_);
    blocks_ = next;
  }
}

ClassEntry& Registry::addClass(const char* name, const char* parent, godot::InitializationLevel level) {
  auto* c = arena_.make<ClassEntry>();
  c->name = name;
  c->parent = parent;
  c->level = level;
  // The engine passes this copy back to the instance callbacks, so it must live as long as the
  // class is registered.
  c->class_userdata = arena_.make<godot::EngineAllocator>();
  *c->class_userdata = allocator_;
  // A tail points at the link to fill next: the list head at first, later the last entry's next.
  // Appending thus needs no case for an empty list and keeps the order of the calls.
  c->methods_tail = &c->methods;
  c->signals_tail = &c->signals;
  *classes_tail_ = c;
  classes_tail_ = &c->next;
  return *c;
}

void Registry::addMethod(ClassEntry& c, const MethodEntry& method) {
  auto* m = arena_.make<MethodEntry>();
  *m = method;
  // The copied row may carry a link of its own, which would splice foreign entries into this list.
  m->next = nullptr;
  *c.methods_tail = m;
  c.methods_tail = &m->next;
}

void Registry::addSignal(ClassEntry& c, const char* name, const SignalArgument* arguments, uint32_t count) {
  auto* s = arena_.make<SignalEntry>();
  *s = SignalEntry{name, arguments, count, nullptr};
  *c.signals_tail = s;
  c.signals_tail = &s->next;
}

namespace {

// Method arguments carry a type and nothing else; signal arguments also their name.
godot::PropertyInfo propertyOf(godot::VariantType type, const char* name, godot::StringPtr empty_string) {
  // The hint is the caller's String, not a copy, so it must outlive the engine call that reads it.
  return godot::PropertyInfo{type, const_cast<void*>(godot::name(name)), const_cast<void*>(godot::name("")),
                             godot::kPropertyHintNone, empty_string, godot::kPropertyUsageDefault};
}

}  // namespace

// Keeps no note of what was registered, so it should run once per level. Classes go in the order
// they were added; a parent from this registry must come before its children.
void Registry::commit(godot::InitializationLevel level) {
  const godot::Api& api = godot::api();
  for (ClassEntry* c = classes_; c; c = c->next) {
    if (c->level != level) continue;
    const auto class_name = godot::name(c->name);
    c->callbacks.class_userdata = c->class_userdata;
    // The class comes first because the method and signal calls below refer to it by name.
    godot::registerClass(class_name, godot::name(c->parent), c->callbacks);

    // The engine copies what it is given; the hint strings are needed only during the calls.
    godot::OpaqueStorage empty{};
    api.string_new_with_utf8_chars(&empty, "");
    for (MethodEntry* m = c->methods; m; m = m->next) {
      // The extra element keeps the size above zero for a method without arguments; the engine is
      // then given null instead of the array.
      auto* arguments = arena_.make<godot::PropertyInfo>(m->argument_count + 1);
      auto* metadata = arena_.make<int32_t>(m->argument_count + 1);  // all none
      for (uint32_t i = 0; i < m->argument_count; ++i) arguments[i] = propertyOf(m->argument_types[i], "", &empty);
      auto* result = arena_.make<godot::PropertyInfo>();
      if (m->has_result) *result = propertyOf(m->result_type, "", &empty);
      godot::ClassMethodInfo info{};
      info.name = const_cast<void*>(godot::name(m->name));
      info.method_userdata = nullptr;
      info.call_func = m->call;
      info.ptrcall_func = m->ptrcall;
      info.method_flags = godot::kMethodFlagNormal;
      info.has_return_value = m->has_result ? 1 : 0;
      info.return_value_info = m->has_result ? result : nullptr;
      info.return_value_metadata = godot::kArgumentMetadataNone;
      info.argument_count = m->argument_count;
      info.arguments_info = m->argument_count ? arguments : nullptr;
      info.arguments_metadata = m->argument_count ? metadata : nullptr;
      info.default_argument_count = 0;
      info.default_arguments = nullptr;
      api.classdb_register_extension_class_method(godot::library(), class_name, &info);
    }
    for (SignalEntry* s = c->signals; s; s = s->next) {
      auto* arguments = arena_.make<godot::PropertyInfo>(s->argument_count + 1);
      for (uint32_t i = 0; i < s->argument_count; ++i)
        arguments[i] = propertyOf(s->arguments[i].type, s->arguments[i].name, &empty);
      api.classdb_register_extension_class_signal(godot::library(), class_name, godot::name(s->name),
                                                  s->argument_count ? arguments : nullptr, s->argument_count);
    }
    // Every property built above points at this String, so it goes only after the class's last
    // signal.
    godot::destructorOf(godot::kString)(&empty);
  }
}

}  // namespace kelvarin::root
