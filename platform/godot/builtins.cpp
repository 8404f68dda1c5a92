// Builtin-type services of the engine: the methods of String, Array and Dictionary the library
// calls, and the per-type Variant conversions, constructors and destructors, each obtained once.
#include "platform/godot/binding.hpp"

#include "platform/godot/binding_internal.hpp"

#include <array>

namespace kelvarin::godot {
namespace {

// Per-type conversion functions, obtained from the engine once.
constexpr size_t kTypeSlots = 40;
std::array<VariantFromType, kTypeSlots> g_from{};
std::array<TypeFromVariant, kTypeSlots> g_to{};
std::array<PtrDestructor, kTypeSlots> g_destructors{};
std::array<std::array<PtrConstructor, 4>, kTypeSlots> g_constructors{};


PtrBuiltInMethod g_string_length = nullptr;
PtrBuiltInMethod g_array_push_back = nullptr;
PtrBuiltInMethod g_array_resize = nullptr;
bool g_array_resize_missing = false;  // asked once: the engine reports every failed lookup
PtrBuiltInMethod g_dictionary_set = nullptr;

PtrBuiltInMethod builtin(PtrBuiltInMethod& cached, VariantType type, const char* method, Int hash) {
  if (!cached) cached = api().variant_get_ptr_builtin_method(type, name(method), hash);
  return cached;
}

}  // namespace

void forgetBuiltins() {
  g_from = {};
  g_to = {};
  g_destructors = {};
  g_constructors = {};
  g_string_length = g_array_push_back = g_array_resize = g_dictionary_set = nullptr;
  g_array_resize_missing = false;
}

Int stringLength(ConstStringPtr string) {
  Int length = 0;
  builtin(g_string_length, kString, "length", kHashStringLength)(const_cast<void*>(string), nullptr, &length, 0);
  return length;
}

void arrayPushBack(TypePtr array, ConstVariantPtr value) {
  const ConstTypePtr args[] = {value};
  builtin(g_array_push_back, kArray, "push_back", kHashArrayPushBack)(array, args, nullptr, 1);
}

bool arrayResize(TypePtr array, Int size) {
  if (g_array_resize_missing) return false;
  PtrBuiltInMethod resize = builtin(g_array_resize, kArray, "resize", kHashArrayResize);
  if (!resize) {
    g_array_resize_missing = true;
    return false;
  }
  const ConstTypePtr args[] = {&size};
  Int error = 0;
  resize(array, args, &error, 1);
  return error == 0;
}

VariantPtr arraySlot(TypePtr array, Int index) { return api().array_operator_index(array, index); }

VariantPtr dictionarySlot(TypePtr dictionary, ConstVariantPtr key) {
  return api().dictionary_operator_index(dictionary, key);
}

void dictionarySet(TypePtr dictionary, ConstVariantPtr key, ConstVariantPtr value) {
  if (version().atLeast(4, 4)) {
    const ConstTypePtr args[] = {key, value};
    Bool replaced = 0;
    builtin(g_dictionary_set, kDictionary, "set", kHashDictionarySet)(dictionary, args, &replaced, 2);
    return;
  }
  VariantPtr slot = api().dictionary_operator_index(dictionary, key);
  api().variant_destroy(slot);
  api().variant_new_copy(slot, value);
}

VariantFromType variantFrom(VariantType type) {
  auto& f = g_from[type];
  if (!f) f = api().get_variant_from_type_constructor(type);
  return f;
}
TypeFromVariant variantTo(VariantType type) {
  auto& f = g_to[type];
  if (!f) f = api().get_variant_to_type_constructor(type);
  return f;
}
PtrDestructor destructorOf(VariantType type) {
  auto& f = g_destructors[type];
  if (!f) f = api().variant_get_ptr_destructor(type);
  return f;
}
PtrConstructor constructorOf(VariantType type, int32_t index) {
  auto& f = g_constructors[type][index];
  if (!f) f = api().variant_get_ptr_constructor(type, index);
  return f;
}

}  // namespace kelvarin::godot
