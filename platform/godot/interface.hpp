// The part of Godot's GDExtension C interface this library uses, declared by us from the engine's
// published ABI (64-bit Linux, single precision). Only layouts and calling conventions must match
// the engine; the names are ours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvarin::godot {

using Int = int64_t;
using Bool = uint8_t;  // one byte, true = 1
using ObjectPtr = void*;
using ClassLibraryPtr = void*;
using InstancePtr = void*;
using MethodBindPtr = const void*;
using TypePtr = void*;
using ConstTypePtr = const void*;
using VariantPtr = void*;
using ConstVariantPtr = const void*;
using StringNamePtr = void*;
using ConstStringNamePtr = const void*;
using StringPtr = void*;
using ConstStringPtr = const void*;
using InterfaceFunctionPtr = void (*)();
using GetProcAddress = InterfaceFunctionPtr (*)(const char* name);

// Opaque storage of the engine's builtins: constructed and destroyed only through the engine.
inline constexpr size_t kVariantSize = 24;
// The engine writes a whole Variant into these bytes, so the size and alignment must match its own
// build; with too few bytes it would write past the end.
struct alignas(8) VariantStorage { unsigned char bytes[kVariantSize]; };
// One pointer wide for each of the four. Copying the struct copies the pointer without telling the
// engine, so of two copies only one may be destroyed.
struct alignas(8) OpaqueStorage { void* ptr; };  // String, StringName, Array, Dictionary

// The engine goes up through the levels at start and down through them at shutdown, calling the
// library once for each.
enum InitializationLevel : int32_t { kLevelCore = 0, kLevelServers = 1, kLevelScene = 2, kLevelEditor = 3 };

using InitializeCallback = void (*)(void* userdata, InitializationLevel level);
// Filled in by the library's entry function. The engine hands `userdata` back to both callbacks.
struct Initialization {
  InitializationLevel minimum_initialization_level;
  void* userdata;
  InitializeCallback initialize;
  InitializeCallback deinitialize;
};

// The numbers are the engine's own, gaps included. Types left out here can still come back from
// variant_get_type, so code that switches on the result needs a default case.
enum VariantType : int32_t {
  kNil = 0, kBool = 1, kInt = 2, kFloat = 3, kString = 4,
  kStringName = 21, kObject = 24, kDictionary = 27, kArray = 28,
};

enum CallErrorType : int32_t {
  kCallOk = 0, kCallInvalidMethod = 1, kCallInvalidArgument = 2, kCallTooManyArguments = 3,
  kCallTooFewArguments = 4, kCallInstanceIsNull = 5, kCallMethodNotConst = 6,
};
// Zeroed, it reads as kCallOk, which is how emitSignal starts. The other two fields mean something
// only after an error: `argument` is the index of a rejected argument, `expected` the wanted type
// or argument count.
struct CallError {
  CallErrorType error;
  int32_t argument;
  int32_t expected;
};

struct GodotVersion {
  uint32_t major, minor, patch;
  const char* string;
};
// Not an extension of GodotVersion: `hex` sits where the older record has padding, and `string`
// has moved to the end. The four numbers take 16 bytes, the three texts bring it to 40, the
// timestamp to 48 and the last pointer to 56.
struct GodotVersion2 {
  uint32_t major, minor, patch, hex;
  const char* status;
  const char* build;
  const char* hash;
  uint64_t timestamp;
  const char* string;
};

// The names and the hint are pointers to engine StringName and String storage, not to C text. Each
// of the three 32-bit fields is followed by 4 bytes of padding, which makes 48.
struct PropertyInfo {
  VariantType type;
  StringNamePtr name;
  StringNamePtr class_name;
  uint32_t hint;
  StringPtr hint_string;
  uint32_t usage;
};
inline constexpr uint32_t kPropertyHintNone = 0;
inline constexpr uint32_t kPropertyUsageDefault = 6;
inline constexpr uint32_t kMethodFlagNormal = 1;
inline constexpr int32_t kArgumentMetadataNone = 0;

using MethodCall = void (*)(void* method_userdata, InstancePtr instance, const ConstVariantPtr* args,
                            Int argument_count, VariantPtr r_return, CallError* r_error);
using MethodPtrCall = void (*)(void* method_userdata, InstancePtr instance, const ConstTypePtr* args,
                               TypePtr r_ret);

// Describes one method with two entries: call_func receives Variants, ptrcall_func receives
// pointers to the bare typed values. Both must behave alike, since the engine picks the one that
// suits the caller.
struct ClassMethodInfo {
  StringNamePtr name;
  void* method_userdata;
  MethodCall call_func;
  MethodPtrCall ptrcall_func;
  uint32_t method_flags;
  Bool has_return_value;
  PropertyInfo* return_value_info;
  int32_t return_value_metadata;
  // The length of both arrays below, which run in parallel: one PropertyInfo and one metadata
  // value per argument.
  uint32_t argument_count;
  PropertyInfo* arguments_info;
  int32_t* arguments_metadata;
  // Defaults belong to the last arguments: with 3 arguments and 1 default, only the third may be
  // omitted.
  uint32_t default_argument_count;
  VariantPtr* default_arguments;
};

// How the engine manages a binding stored on an object under a token. A lookup that finds none
// calls create_callback and keeps its result; free_callback gets the binding back when the engine
// drops it.
struct InstanceBindingCallbacks {
  void* (*create_callback)(void* token, void* instance);
  void (*free_callback)(void* token, void* instance, void* binding);
  Bool (*reference_callback)(void* token, void* binding, Bool reference);
};

using CallVirtual = void (*)(InstancePtr instance, const ConstTypePtr* args, TypePtr r_ret);
using GetVirtual = CallVirtual (*)(void* class_userdata, ConstStringNamePtr name);
using GetVirtual2 = CallVirtual (*)(void* class_userdata, ConstStringNamePtr name, uint32_t hash);
using CreateInstance = ObjectPtr (*)(void* class_userdata);
using CreateInstance2 = ObjectPtr (*)(void* class_userdata, Bool notify_postinitialize);
using FreeInstance = void (*)(void* class_userdata, InstancePtr instance);
using RecreateInstance = InstancePtr (*)(void* class_userdata, ObjectPtr object);
using AnyCallback = void (*)();  // a class callback slot this library leaves empty

// The class creation records differ per engine version only in which fields exist and where.
struct CreationInfo2 {  // 4.2
  // Three bytes, then padding up to offset 8, where the first callback pointer lies.
  Bool is_virtual, is_abstract, is_exposed;
  AnyCallback set_func, get_func, get_property_list_func, free_property_list_func;
  AnyCallback property_can_revert_func, property_get_revert_func, validate_property_func;
  AnyCallback notification_func, to_string_func, reference_func, unreference_func;
  CreateInstance create_instance_func;
  FreeInstance free_instance_func;
  RecreateInstance recreate_instance_func;
  GetVirtual get_virtual_func;
  // With the first two empty, the engine resolves virtual methods through get_virtual_func.
  AnyCallback get_virtual_call_data_func, call_virtual_with_data_func, get_rid_func;
  void* class_userdata;
};
struct CreationInfo3 {  // 4.3
  // is_runtime takes what is a padding byte in CreationInfo2, so all later offsets are the same in
  // both records.
  Bool is_virtual, is_abstract, is_exposed, is_runtime;
  AnyCallback set_func, get_func, get_property_list_func, free_property_list_func;
  AnyCallback property_can_revert_func, property_get_revert_func, validate_property_func;
  AnyCallback notification_func, to_string_func, reference_func, unreference_func;
  CreateInstance create_instance_func;
  FreeInstance free_instance_func;
  RecreateInstance recreate_instance_func;
  GetVirtual get_virtual_func;
  AnyCallback get_virtual_call_data_func, call_virtual_with_data_func, get_rid_func;
  void* class_userdata;
};
// The size equals that of the older records, but the offsets do not. icon_path pushes the
// callbacks back by 8 bytes, and the absence of get_rid_func brings class_userdata back to offset
// 152. Passing an older record where this one is expected would make the engine read each callback
// from the wrong slot.
struct CreationInfo4 {  // 4.4 to 4.6 (register4/5) and 4.7 (register6: same layout)
  Bool is_virtual, is_abstract, is_exposed, is_runtime;
  ConstStringPtr icon_path;
  AnyCallback set_func, get_func, get_property_list_func, free_property_list_func;
  AnyCallback property_can_revert_func, property_get_revert_func, validate_property_func;
  AnyCallback notification_func, to_string_func, reference_func, unreference_func;
  // Unlike the older callback it is told whether to send the post-initialize notification itself,
  // as the newer construct functions do not send it.
  CreateInstance2 create_instance_func;
  FreeInstance free_instance_func;
  RecreateInstance recreate_instance_func;
  // Also receives the hash of the virtual method's signature, so a match can require both name and
  // hash.
  GetVirtual2 get_virtual_func;
  AnyCallback get_virtual_call_data_func, call_virtual_with_data_func;
  // Handed back as the first argument of the create, free, recreate and get-virtual callbacks.
  void* class_userdata;
};
// Catches a dropped or added pointer, but not a mix-up of the three records or two swapped fields,
// because the total stays 160.
static_assert(sizeof(CreationInfo2) == 160 && sizeof(CreationInfo3) == 160 && sizeof(CreationInfo4) == 160);
static_assert(sizeof(PropertyInfo) == 48 && sizeof(ClassMethodInfo) == 88);
static_assert(sizeof(GodotVersion2) == 56 && sizeof(Initialization) == 32 && sizeof(CallError) == 12);

// Function pointer types handed out by the engine.
using PtrConstructor = void (*)(TypePtr base, const ConstTypePtr* args);
using PtrDestructor = void (*)(TypePtr base);
using PtrBuiltInMethod = void (*)(TypePtr base, const ConstTypePtr* args, TypePtr r_return, int argument_count);
using VariantFromType = void (*)(VariantPtr r_variant, TypePtr value);
using TypeFromVariant = void (*)(TypePtr r_value, VariantPtr variant);

// Interface functions, by the name the engine knows them under.
namespace fn {
using get_godot_version = void (*)(GodotVersion*);
using get_godot_version2 = void (*)(GodotVersion2*);
using mem_alloc = void* (*)(size_t);
using mem_realloc = void* (*)(void*, size_t);
using mem_free = void (*)(void*);
using classdb_register_extension_class = void (*)(ClassLibraryPtr, ConstStringNamePtr class_name,
                                                  ConstStringNamePtr parent, const void* info);
using classdb_register_extension_class_method = void (*)(ClassLibraryPtr, ConstStringNamePtr,
                                                         const ClassMethodInfo*);
using classdb_register_extension_class_signal = void (*)(ClassLibraryPtr, ConstStringNamePtr class_name,
                                                         ConstStringNamePtr signal,
                                                         const PropertyInfo* args, Int count);
using classdb_unregister_extension_class = void (*)(ClassLibraryPtr, ConstStringNamePtr);
using classdb_construct_object = ObjectPtr (*)(ConstStringNamePtr class_name);
using classdb_get_method_bind = MethodBindPtr (*)(ConstStringNamePtr class_name, ConstStringNamePtr method,
                                                  Int hash);
using object_set_instance = void (*)(ObjectPtr, ConstStringNamePtr class_name, InstancePtr);
using object_set_instance_binding = void (*)(ObjectPtr, void* token, void* binding,
                                             const InstanceBindingCallbacks*);
using object_get_instance_binding = void* (*)(ObjectPtr, void* token, const InstanceBindingCallbacks*);
using object_destroy = void (*)(ObjectPtr);
using object_method_bind_call = void (*)(MethodBindPtr, ObjectPtr, const ConstVariantPtr* args, Int count,
                                         VariantPtr r_ret, CallError* r_error);
using object_method_bind_ptrcall = void (*)(MethodBindPtr, ObjectPtr, const ConstTypePtr* args, TypePtr r_ret);
using string_name_new_with_latin1_chars = void (*)(StringNamePtr r_dest, const char*, Bool is_static);
using string_new_with_utf8_chars = void (*)(StringPtr r_dest, const char*);
using string_new_with_latin1_chars_and_len = void (*)(StringPtr r_dest, const char*, Int size);
using string_new_with_utf8_chars_and_len = void (*)(StringPtr r_dest, const char*, Int size);
using string_new_with_utf8_chars_and_len2 = Int (*)(StringPtr r_dest, const char*, Int size);
using string_to_utf8_chars = Int (*)(ConstStringPtr, char* r_text, Int max_write_length);
using string_to_latin1_chars = Int (*)(ConstStringPtr, char* r_text, Int max_write_length);
using variant_get_ptr_constructor = PtrConstructor (*)(VariantType, int32_t index);
using variant_get_ptr_destructor = PtrDestructor (*)(VariantType);
using variant_get_ptr_builtin_method = PtrBuiltInMethod (*)(VariantType, ConstStringNamePtr method, Int hash);
using get_variant_from_type_constructor = VariantFromType (*)(VariantType);
using get_variant_to_type_constructor = TypeFromVariant (*)(VariantType);
using variant_destroy = void (*)(VariantPtr);
using variant_new_nil = void (*)(VariantPtr r_dest);
using variant_new_copy = void (*)(VariantPtr r_dest, ConstVariantPtr src);
using variant_get_type = VariantType (*)(ConstVariantPtr);
using dictionary_operator_index = VariantPtr (*)(TypePtr dictionary, ConstVariantPtr key);
using array_operator_index = VariantPtr (*)(TypePtr array, Int index);
using editor_help_load_xml_from_utf8_chars_and_len = void (*)(const char* data, Int size);  // 4.3+, editor
}  // namespace fn

// Engine facts the binding relies on.
inline constexpr Int kHashEmitSignal = 4047867050;
// Identifies the method's signature and goes to the engine with its name. A lookup that fails
// gives a null bind, on which notifyPostinitialize returns without calling. The value exceeds
// 2147483647, so it needs the 64-bit Int.
inline constexpr Int kHashNotification = 4023243586;
// This and the Array and Dictionary hashes belong to builtin types, whose methods are looked up by
// variant type through variant_get_ptr_builtin_method and not through the class database.
inline constexpr Int kHashStringLength = 3173160232;
inline constexpr Int kHashArrayPushBack = 3316032543;
// Array.resize(new_size: int) -> int; the binding falls back to push_back where it is missing.
inline constexpr Int kHashArrayResize = 848867239;
inline constexpr Int kHashDictionarySet = 2175348267;
// Unsigned 32-bit, like the hash parameter of GetVirtual2 that it is meant to be compared with.
inline constexpr uint32_t kHashVirtualProcess = 373806689;
inline constexpr uint32_t kHashVirtualEnterTree = 3218959716;
inline constexpr int32_t kNotificationPostinitialize = 0;
// The constructor at this index takes no arguments, which is why Container can pass null for them.
inline constexpr int32_t kConstructorDefault = 0;
inline constexpr int32_t kStringFromStringName = 2;  // String constructor index 2: from StringName

}  // namespace kelvarin::godot
