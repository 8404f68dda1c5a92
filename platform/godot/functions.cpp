// The interface functions the library calls, fetched by name for the running version: all of
// them at set-up, the editor's help loader on first use.
#include "platform/godot/binding.hpp"

#include "platform/godot/binding_internal.hpp"

namespace kelvarin::godot {
namespace {

// Null until loadEditorHelp has found the function, and null again after forgetLateFunctions.
fn::editor_help_load_xml_from_utf8_chars_and_len g_editor_help = nullptr;

// One function to fetch. fetchAll writes the pointer through `slot`, so a row has to point into
// the Api being filled.
struct Entry {
  const char* name;
  uint32_t since_minor;  // first 4.x that has it
  InterfaceFunctionPtr* slot;
};

// Gives fields of different function pointer types one common slot type for the table. The cast
// hides the signature from the compiler, so a row that pairs a name with the wrong field still
// builds and fails only when called.
template <class F>
InterfaceFunctionPtr* slotOf(F& f) {
  return reinterpret_cast<InterfaceFunctionPtr*>(&f);
}

// Tested from newest to oldest, because a later version passes the older tests too: 4.5 fails the
// first test and takes class4, 4.3 takes class3. The name decides which CreationInfo layout the
// engine reads, and register_class takes the record as a plain pointer, so nothing checks that the
// two agree.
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

}  // namespace

// Works down the table and stops at the first function the engine does not supply. Fields before
// that row are then already set, so after false `a` is only partly filled.
bool fetchAll(Api& a, Version version, GetProcAddress get) {
  // Built anew on each call since some names depend on the version. Of the two UTF-8 constructors
  // with a length just one field is filled, and String::fromBytes tests
  // string_new_with_utf8_chars_and_len2 to learn which; name and slot must therefore switch on the
  // same version.
  const Entry entries[] = {
      {"mem_alloc", 1, slotOf(a.mem_alloc)},
      {"mem_realloc", 1, slotOf(a.mem_realloc)},
      {"mem_free", 1, slotOf(a.mem_free)},
      {registerName(version), 2, slotOf(a.register_class)},
      {"classdb_register_extension_class_method", 1, slotOf(a.classdb_register_extension_class_method)},
      {"classdb_register_extension_class_signal", 1, slotOf(a.classdb_register_extension_class_signal)},
      {"classdb_unregister_extension_class", 1, slotOf(a.classdb_unregister_extension_class)},
      {constructName(version), 1, slotOf(a.construct_object)},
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
      {version.atLeast(4, 3) ? "string_new_with_utf8_chars_and_len2" : "string_new_with_utf8_chars_and_len", 1,
       version.atLeast(4, 3) ? slotOf(a.string_new_with_utf8_chars_and_len2)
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
    // A skipped row leaves its field as it was and does not count as a failure: on 4.1 the rows
    // marked 2 are passed over.
    if (!version.atLeast(4, e.since_minor)) continue;  // never ask for a name the engine lacks
    *e.slot = get(e.name);
    if (!*e.slot) return false;
  }
  return true;
}

// Makes the next loadEditorHelp look its function up again through procAddress().
void forgetLateFunctions() { g_editor_help = nullptr; }

// Quietly does nothing when the engine cannot take the help. A failed lookup is not remembered, so
// the next call asks again. The text goes over with its length and needs no terminating zero.
void loadEditorHelp(std::string_view xml) {
  if (!version().atLeast(4, 3)) return;
  if (!g_editor_help) {
    g_editor_help = reinterpret_cast<fn::editor_help_load_xml_from_utf8_chars_and_len>(
        procAddress()("editor_help_load_xml_from_utf8_chars_and_len"));
    if (!g_editor_help) return;  // an engine without the editor's help
  }
  g_editor_help(xml.data(), static_cast<Int>(xml.size()));
}

}  // namespace kelvarin::godot
