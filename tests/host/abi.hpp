// The engine side's own view of the interface layouts, written separately from the library's
// declarations so that a mistake in one shows up as a failure instead of agreeing with itself.
// Function types are the exception: the host's functions and the library's callbacks are called
// through exactly the types the library declares (as an engine and its extensions share one
// header), since a call through a pointer of another type is undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvarin::host::abi {

struct HVariant {  // 24 bytes: type tag, padding, 16-byte payload
  int32_t type;
  int32_t pad;
  union {
    uint8_t b;
    int64_t i;
    double f;
    void* p;
  } u;
  uint64_t extra;
};
static_assert(sizeof(HVariant) == 24);

struct Init {
  int32_t minimum_level;
  void* userdata;
  void (*initialize)(void*, int32_t);
  void (*deinitialize)(void*, int32_t);
};

struct Version1 { uint32_t major, minor, patch; const char* string; };
struct Version2 { uint32_t major, minor, patch, hex; const char* status, *build, *hash; uint64_t timestamp; const char* string; };

struct PropInfo {
  int32_t type;
  void* name;
  void* class_name;
  uint32_t hint;
  void* hint_string;
  uint32_t usage;
};

struct MethodInfo {
  void* name;
  void* method_userdata;
  void* call_func;
  void* ptrcall_func;
  uint32_t method_flags;
  uint8_t has_return_value;
  PropInfo* return_value_info;
  int32_t return_value_metadata;
  uint32_t argument_count;
  PropInfo* arguments_info;
  int32_t* arguments_metadata;
  uint32_t default_argument_count;
  void** default_arguments;
};

struct CallErr { int32_t error, argument, expected; };

struct BindingCallbacks {
  void* (*create)(void* token, void* instance);
  void (*free)(void* token, void* instance, void* binding);
  uint8_t (*reference)(void* token, void* binding, uint8_t reference);
};

// Byte offsets of the creation-info fields the host reads, per layout.
struct InfoLayout {
  size_t is_runtime;  // SIZE_MAX when absent
  size_t icon_path;   // SIZE_MAX when absent
  size_t first_callback;
  size_t create, free, recreate, get_virtual, get_virtual_call_data, call_virtual_with_data, userdata;
};
// 4.2: three flags, 19 callbacks (set .. get_rid), userdata.
inline constexpr InfoLayout kInfo2{SIZE_MAX, SIZE_MAX, 8, 8 + 11 * 8, 8 + 12 * 8, 8 + 13 * 8, 8 + 14 * 8,
                                   8 + 15 * 8, 8 + 16 * 8, 8 + 18 * 8};
// 4.3: four flags, same callbacks.
inline constexpr InfoLayout kInfo3{3, SIZE_MAX, 8, 8 + 11 * 8, 8 + 12 * 8, 8 + 13 * 8, 8 + 14 * 8,
                                   8 + 15 * 8, 8 + 16 * 8, 8 + 18 * 8};
// 4.4 .. 4.7: four flags, icon path, 17 callbacks (no get_rid), userdata.
inline constexpr InfoLayout kInfo4{3, 8, 16, 16 + 11 * 8, 16 + 12 * 8, 16 + 13 * 8, 16 + 14 * 8,
                                   16 + 15 * 8, 16 + 16 * 8, 16 + 17 * 8};
inline constexpr size_t kInfoSize = 160;

}  // namespace kelvarin::host::abi
