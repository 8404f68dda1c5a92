#include "platform/godot/binding.hpp"

#include <array>
#include <cstring>

namespace kelvarin::godot {
namespace {

Api g_api;
Version g_version;
ClassLibraryPtr g_library = nullptr;
GetProcAddress g_get = nullptr;
fn::editor_help_load_xml_from_utf8_chars_and_len g_editor_help = nullptr;

struct Entry {
  const char* name;
  uint32_t since_minor;  // first 4.x that has it
  InterfaceFunctionPtr* slot;
};

template <class F>
InterfaceFunctionPtr* slotOf(F& f) {
  return reinterpret_cast<InterfaceFunctionPtr*>(&f);
}

const char* registerName(Version v) {
  if (v.atLeast(4, 7)) return "classdb_register_extension_class6";
  if (v.atLeast(4, 4)) return "classdb_register_extension_class4";
  if (v.atLeast(4, 3)) return "classdb_register_extension_class3";
  return "classdb_register_extension_class2";
}

// construct_object (v1) post-initializes the base before our instance is attached; the later
// ones leave that to us, which is what the create callback's flag asks for.
const char* constructName(Version v) {
  if (v.atLeast(4, 7)) return "classdb_construct_object3";
  if (v.atLeast(4, 4)) return "classdb_construct_object2";
  return "classdb_construct_object";
}

bool fetchAll(GetProcAddress get) {
  Api& a = g_api;
  const Entry entries[] = {
      {"mem_alloc", 1, slotOf(a.mem_alloc)},
      {"mem_realloc", 1, slotOf(a.mem_realloc)},
      {"mem_free", 1, slotOf(a.mem_free)},
      {registerName(g_version), 2, slotOf(a.register_class)},
      {"classdb_register_extension_class_method", 1, slotOf(a.classdb_register_extension_class_method)},
      {"classdb_register_extension_class_signal", 1, slotOf(a.classdb_register_extension_class_signal)},
      {"classdb_unregister_extension_class", 1, slotOf(a.classdb_unregister_extension_class)},
      {constructName(g_version), 1, slotOf(a.construct_object)},
      {"classdb_get_method_bind", 1, slotOf(a.classdb_get_method_bind)},
      {"object_set_instance", 1, slotOf(a.object_set_instance)},
      {"object_set_instance_binding", 1, slotOf(a.object_set_instance_binding)},
      {"object_get_instance_binding", 1, slotOf(a.object_get_instance_binding)},
      {"object_destroy", 1, slotOf(a.object_destroy)},
      {"object_method_bind_call", 1, slotOf(a.object_method_bind_call)},
      {"object_method_bind_ptrcall", 1, slotOf(a.object_method_bind_ptrcall)},
      {"string_name_new_with_latin1_chars", 2, slotOf(a.string_name_new_with_latin1_chars)},
      {"string_new_with_utf8_chars", 1, slotOf(a.string_new_with_utf8_chars)},
      {"string_new_with_latin1_chars_and_len", 1, slotOf(a.string_new_with_latin1_chars_and_len)},
      {g_version.atLeast(4, 3) ? "string_new_with_utf8_chars_and_len2" : "string_new_with_utf8_chars_and_len", 1,
       g_version.atLeast(4, 3) ? slotOf(a.string_new_with_utf8_chars_and_len2)
                               : slotOf(a.string_new_with_utf8_chars_and_len)},
      {"string_to_utf8_chars", 1, slotOf(a.string_to_utf8_chars)},
      {"string_to_latin1_chars", 1, slotOf(a.string_to_latin1_chars)},
      {"variant_get_ptr_constructor", 1, slotOf(a.variant_get_ptr_constructor)},
      {"variant_get_ptr_destructor", 1, slotOf(a.variant_get_ptr_destructor)},
      {"variant_get_ptr_builtin_method", 1, slotOf(a.variant_get_ptr_builtin_method)},
      {"get_variant_from_type_constructor", 1, slotOf(a.get_variant_from_type_constructor)},
      {"get_variant_to_type_constructor", 1, slotOf(a.get_variant_to_type_constructor)},
      {"variant_destroy", 1, slotOf(a.variant_destroy)},
      {"variant_new_nil", 1, slotOf(a.variant_new_nil)},
      {"variant_new_copy", 1, slotOf(a.variant_new_copy)},
      {"variant_get_type", 1, slotOf(a.variant_get_type)},
      {"dictionary_operator_index", 1, slotOf(a.dictionary_operator_index)},
      {"array_operator_index", 1, slotOf(a.array_operator_index)},
  };
  for (const Entry& e : entries) {
    if (!g_version.atLeast(4, e.since_minor)) continue;  // never ask for a name the engine lacks
    *e.slot = get(e.name);
    if (!*e.slot) return false;
  }
  return true;
}

// Per-type conversion functions, obtained from the engine once.
constexpr size_t kTypeSlots = 40;
std::array<VariantFromType, kTypeSlots> g_from{};
std::array<TypeFromVariant, kTypeSlots> g_to{};
std::array<PtrDestructor, kTypeSlots> g_destructors{};
std::array<std::array<PtrConstructor, 4>, kTypeSlots> g_constructors{};

struct CachedName {
  const char* text = nullptr;
  OpaqueStorage storage{};
};
constexpr size_t kMaxNames = 64;  // every name the library hands out, with room to spare
std::array<CachedName, kMaxNames> g_names;
size_t g_name_count = 0;

MethodBindPtr g_emit_signal = nullptr;
MethodBindPtr g_has_signal = nullptr;
MethodBindPtr g_notification = nullptr;
PtrBuiltInMethod g_string_length = nullptr;
PtrBuiltInMethod g_array_push_back = nullptr;
PtrBuiltInMethod g_array_resize = nullptr;
bool g_array_resize_missing = false;  // asked once: the engine reports every failed lookup
PtrBuiltInMethod g_dictionary_set = nullptr;

MethodBindPtr objectMethod(MethodBindPtr& cached, const char* method, Int hash) {
  if (!cached) cached = g_api.classdb_get_method_bind(name("Object"), name(method), hash);
  return cached;
}

PtrBuiltInMethod builtin(PtrBuiltInMethod& cached, VariantType type, const char* method, Int hash) {
  if (!cached) cached = g_api.variant_get_ptr_builtin_method(type, name(method), hash);
  return cached;
}

// The virtual getters of both generations share one lookup by name.
CallVirtual (*g_virtual_for)(std::string_view) = nullptr;

std::string_view latin1Of(ConstStringNamePtr string_name, char* buffer, size_t size) {
  OpaqueStorage text{};
  const ConstTypePtr args[] = {string_name};
  constructorOf(kString, kStringFromStringName)(&text, args);
  Int n = g_api.string_to_latin1_chars(&text, buffer, static_cast<Int>(size));
  destructorOf(kString)(&text);
  if (n < 0 || static_cast<size_t>(n) > size) return {};  // too long to be one of ours
  return {buffer, static_cast<size_t>(n)};
}

CallVirtual getVirtual(void*, ConstStringNamePtr virtual_name) {
  char buffer[32];
  std::string_view text = latin1Of(virtual_name, buffer, sizeof buffer);
  return text.empty() ? nullptr : g_virtual_for(text);
}
CallVirtual getVirtual2(void* userdata, ConstStringNamePtr virtual_name, uint32_t) {
  return getVirtual(userdata, virtual_name);
}

ObjectPtr (*g_create)(void*, bool) = nullptr;
ObjectPtr createInstance(void* userdata) { return g_create(userdata, false); }
ObjectPtr createInstance2(void* userdata, Bool notify) { return g_create(userdata, notify != 0); }

template <class Info>
void fillCommon(Info& info, const ClassCallbacks& c) {
  info.is_virtual = c.is_virtual;
  info.is_abstract = c.is_abstract;
  info.is_exposed = c.is_exposed;
  info.free_instance_func = c.free;
  info.recreate_instance_func = c.recreate;
  info.class_userdata = c.class_userdata;
}

}  // namespace

bool setUp(GetProcAddress get, ClassLibraryPtr lib) {
  if (!get || !lib) return false;
  g_api = Api{};
  g_library = lib;
  g_get = get;
  g_editor_help = nullptr;
  g_api.get_godot_version = reinterpret_cast<fn::get_godot_version>(get("get_godot_version"));
  if (!g_api.get_godot_version) return false;
  GodotVersion v{};
  g_api.get_godot_version(&v);
  g_version = {v.major, v.minor, v.patch};
  if (g_version.atLeast(4, 5)) {
    g_api.get_godot_version2 = reinterpret_cast<fn::get_godot_version2>(get("get_godot_version2"));
    if (!g_api.get_godot_version2) return false;
    GodotVersion2 v2{};
    g_api.get_godot_version2(&v2);
    g_version = {v2.major, v2.minor, v2.patch};
  }
  if (!g_version.atLeast(4, 2)) return false;
  // A binding set up again (a reload) must not keep what the previous engine handed out.
  g_from = {};
  g_to = {};
  g_destructors = {};
  g_constructors = {};
  g_emit_signal = g_has_signal = g_notification = nullptr;
  g_string_length = g_array_push_back = g_array_resize = g_dictionary_set = nullptr;
  g_array_resize_missing = false;
  return fetchAll(get);
}

const Api& api() { return g_api; }
Version version() { return g_version; }
ClassLibraryPtr library() { return g_library; }

ConstStringNamePtr name(const char* text) {
  for (size_t i = 0; i < g_name_count; ++i)
    if (g_names[i].text == text || std::strcmp(g_names[i].text, text) == 0) return &g_names[i].storage;
  if (g_name_count == kMaxNames) return nullptr;  // cannot happen: the library's names are fixed
  CachedName& slot = g_names[g_name_count++];
  slot.text = text;
  g_api.string_name_new_with_latin1_chars(&slot.storage, text, 1);
  return &slot.storage;
}

void loadEditorHelp(std::string_view xml) {
  if (!g_version.atLeast(4, 3)) return;
  if (!g_editor_help) {
    g_editor_help = reinterpret_cast<fn::editor_help_load_xml_from_utf8_chars_and_len>(
        g_get("editor_help_load_xml_from_utf8_chars_and_len"));
    if (!g_editor_help) return;  // an engine without the editor's help
  }
  g_editor_help(xml.data(), static_cast<Int>(xml.size()));
}

void registerClass(ConstStringNamePtr class_name, ConstStringNamePtr parent, const ClassCallbacks& c) {
  g_create = c.create;
  g_virtual_for = c.virtual_for;
  if (g_version.atLeast(4, 4)) {
    CreationInfo4 info{};
    fillCommon(info, c);
    info.is_runtime = c.is_runtime;
    info.icon_path = nullptr;
    info.create_instance_func = createInstance2;
    info.get_virtual_func = getVirtual2;
    g_api.register_class(g_library, class_name, parent, &info);
  } else if (g_version.atLeast(4, 3)) {
    CreationInfo3 info{};
    fillCommon(info, c);
    info.is_runtime = c.is_runtime;
    info.create_instance_func = createInstance;
    info.get_virtual_func = getVirtual;
    g_api.register_class(g_library, class_name, parent, &info);
  } else {
    CreationInfo2 info{};
    fillCommon(info, c);
    info.create_instance_func = createInstance;
    info.get_virtual_func = getVirtual;
    g_api.register_class(g_library, class_name, parent, &info);
  }
}

ObjectPtr constructObject(ConstStringNamePtr class_name) { return g_api.construct_object(class_name); }

void notifyPostinitialize(ObjectPtr object) {
  MethodBindPtr bind = objectMethod(g_notification, "notification", kHashNotification);
  if (!bind) return;
  Int what = kNotificationPostinitialize;
  Bool reversed = 0;
  const ConstTypePtr args[] = {&what, &reversed};
  g_api.object_method_bind_ptrcall(bind, object, args, nullptr);
}

void emitSignal(ObjectPtr object, ConstStringNamePtr signal, const ConstVariantPtr* args, Int count) {
  MethodBindPtr bind = objectMethod(g_emit_signal, "emit_signal", kHashEmitSignal);
  if (!bind) return;
  constexpr Int kMaxArgs = 4;
  if (count > kMaxArgs - 1) return;
  VariantStorage signal_variant;
  variantFrom(kStringName)(&signal_variant, const_cast<void*>(signal));
  ConstVariantPtr all[kMaxArgs] = {&signal_variant};
  for (Int i = 0; i < count; ++i) all[i + 1] = args[i];
  VariantStorage result;
  CallError error{};
  g_api.object_method_bind_call(bind, object, all, count + 1, &result, &error);
  g_api.variant_destroy(&result);  // the engine's Error code: a failed emission is ignored
  g_api.variant_destroy(&signal_variant);
}

bool hasSignal(ObjectPtr object, ConstStringNamePtr signal) {
  MethodBindPtr bind = objectMethod(g_has_signal, "has_signal", kHashHasSignal);
  if (!bind) return false;
  Bool result = 0;
  const ConstTypePtr args[] = {signal};
  g_api.object_method_bind_ptrcall(bind, object, args, &result);
  return result != 0;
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

VariantPtr arraySlot(TypePtr array, Int index) { return g_api.array_operator_index(array, index); }

VariantPtr dictionarySlot(TypePtr dictionary, ConstVariantPtr key) {
  return g_api.dictionary_operator_index(dictionary, key);
}

void dictionarySet(TypePtr dictionary, ConstVariantPtr key, ConstVariantPtr value) {
  if (g_version.atLeast(4, 4)) {
    const ConstTypePtr args[] = {key, value};
    Bool replaced = 0;
    builtin(g_dictionary_set, kDictionary, "set", kHashDictionarySet)(dictionary, args, &replaced, 2);
    return;
  }
  VariantPtr slot = g_api.dictionary_operator_index(dictionary, key);
  g_api.variant_destroy(slot);
  g_api.variant_new_copy(slot, value);
}

VariantFromType variantFrom(VariantType type) {
  auto& f = g_from[type];
  if (!f) f = g_api.get_variant_from_type_constructor(type);
  return f;
}
TypeFromVariant variantTo(VariantType type) {
  auto& f = g_to[type];
  if (!f) f = g_api.get_variant_to_type_constructor(type);
  return f;
}
PtrDestructor destructorOf(VariantType type) {
  auto& f = g_destructors[type];
  if (!f) f = g_api.variant_get_ptr_destructor(type);
  return f;
}
PtrConstructor constructorOf(VariantType type, int32_t index) {
  auto& f = g_constructors[type][index];
  if (!f) f = g_api.variant_get_ptr_constructor(type, index);
  return f;
}

}  // namespace kelvarin::godot
