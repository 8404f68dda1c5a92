// The engine binding: probes the running engine's version, fetches the interface functions that
// version has, and offers the few engine services the library needs, chosen per version.
#pragma once

#include "platform/godot/interface.hpp"

#include <string_view>

namespace kelvarin::godot {

struct Version {
  uint32_t major = 0, minor = 0, patch = 0;
  bool atLeast(uint32_t maj, uint32_t min) const { return major > maj || (major == maj && minor >= min); }
};

// Every interface function the library calls. Those a version lacks stay null.
struct Api {
  fn::get_godot_version get_godot_version = nullptr;
  fn::get_godot_version2 get_godot_version2 = nullptr;
  fn::mem_alloc mem_alloc = nullptr;
  fn::mem_realloc mem_realloc = nullptr;
  fn::mem_free mem_free = nullptr;
  fn::classdb_register_extension_class register_class = nullptr;  // the version's own
  fn::classdb_register_extension_class_method classdb_register_extension_class_method = nullptr;
  fn::classdb_register_extension_class_signal classdb_register_extension_class_signal = nullptr;
  fn::classdb_unregister_extension_class classdb_unregister_extension_class = nullptr;
  fn::classdb_construct_object construct_object = nullptr;  // the version's own
  fn::classdb_get_method_bind classdb_get_method_bind = nullptr;
  fn::object_set_instance object_set_instance = nullptr;
  fn::object_set_instance_binding object_set_instance_binding = nullptr;
  fn::object_get_instance_binding object_get_instance_binding = nullptr;
  fn::object_destroy object_destroy = nullptr;
  fn::object_method_bind_call object_method_bind_call = nullptr;
  fn::object_method_bind_ptrcall object_method_bind_ptrcall = nullptr;
  fn::string_name_new_with_latin1_chars string_name_new_with_latin1_chars = nullptr;
  fn::string_new_with_utf8_chars string_new_with_utf8_chars = nullptr;
  fn::string_new_with_latin1_chars_and_len string_new_with_latin1_chars_and_len = nullptr;
  fn::string_new_with_utf8_chars_and_len string_new_with_utf8_chars_and_len = nullptr;
  fn::string_new_with_utf8_chars_and_len2 string_new_with_utf8_chars_and_len2 = nullptr;  // 4.3+
  fn::string_to_utf8_chars string_to_utf8_chars = nullptr;
  fn::string_to_latin1_chars string_to_latin1_chars = nullptr;
  fn::variant_get_ptr_constructor variant_get_ptr_constructor = nullptr;
  fn::variant_get_ptr_destructor variant_get_ptr_destructor = nullptr;
  fn::variant_get_ptr_builtin_method variant_get_ptr_builtin_method = nullptr;
  fn::get_variant_from_type_constructor get_variant_from_type_constructor = nullptr;
  fn::get_variant_to_type_constructor get_variant_to_type_constructor = nullptr;
  fn::variant_destroy variant_destroy = nullptr;
  fn::variant_new_nil variant_new_nil = nullptr;
  fn::variant_new_copy variant_new_copy = nullptr;
  fn::variant_get_type variant_get_type = nullptr;
  fn::dictionary_operator_index dictionary_operator_index = nullptr;
  fn::array_operator_index array_operator_index = nullptr;
};

// Fills the Api from the engine. False when the engine is older than 4.2 or lacks a function.
bool setUp(GetProcAddress get_proc_address, ClassLibraryPtr library);
const Api& api();
Version version();
ClassLibraryPtr library();

// The engine strings the library hands out, made once from static Latin-1 text and kept for the
// life of the process. `text` must be a literal (the engine may keep pointing at it).
ConstStringNamePtr name(const char* text);

// Hands the editor a class reference (UTF-8 XML). The function is fetched on first use, and only
// from a 4.3+ engine at the editor level: 4.2 has none, and an export template need not have it.
void loadEditorHelp(std::string_view xml);

// Registration of an extension class through the function the running version offers.
struct ClassCallbacks {
  bool is_virtual, is_abstract, is_exposed, is_runtime;
  void* class_userdata;
  ObjectPtr (*create)(void* class_userdata, bool notify_postinitialize);
  FreeInstance free;
  RecreateInstance recreate;
  CallVirtual (*virtual_for)(std::string_view name);
};
void registerClass(ConstStringNamePtr class_name, ConstStringNamePtr parent, const ClassCallbacks& callbacks);

// A new engine object of a native class; post-initialization is the caller's (see notifyPostinitialize).
ObjectPtr constructObject(ConstStringNamePtr class_name);
// Sends NOTIFICATION_POSTINITIALIZE through Object.notification.
void notifyPostinitialize(ObjectPtr object);
// Object.emit_signal with Variant arguments; an emission the engine reports as failed is ignored.
void emitSignal(ObjectPtr object, ConstStringNamePtr signal, const ConstVariantPtr* args, Int count);

// Builtin methods, fetched by name and hash on first use.
Int stringLength(ConstStringPtr string);
void arrayPushBack(TypePtr array, ConstVariantPtr value);
// Array.resize to `size` nil elements; false when the engine does not offer it.
bool arrayResize(TypePtr array, Int size);
// The element slot at `index` of an array sized before (Array's indexing operator).
VariantPtr arraySlot(TypePtr array, Int index);
// The value slot under `key`, inserted as nil when absent (Dictionary's indexing operator).
VariantPtr dictionarySlot(TypePtr dictionary, ConstVariantPtr key);
// Dictionary.set where the engine has it (4.4+), else the indexing operator that inserts.
void dictionarySet(TypePtr dictionary, ConstVariantPtr key, ConstVariantPtr value);

// Conversions handed out by the engine, obtained on first use and kept.
VariantFromType variantFrom(VariantType type);
TypeFromVariant variantTo(VariantType type);
PtrDestructor destructorOf(VariantType type);
PtrConstructor constructorOf(VariantType type, int32_t index);

}  // namespace kelvarin::godot
