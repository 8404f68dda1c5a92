// The cache of engine StringNames made from the library's static texts.
#include "platform/godot/binding.hpp"

#include <array>
#include <cstring>

namespace kelvarin::godot {
namespace {

struct CachedName {
  const char* text = nullptr;
  OpaqueStorage storage{};
};
constexpr size_t kMaxNames = 64;  // every name the library hands out, with room to spare
std::array<CachedName, kMaxNames> g_names;
size_t g_name_count = 0;

}  // namespace

ConstStringNamePtr name(const char* text) {
  for (size_t i = 0; i < g_name_count; ++i)
    if (g_names[i].text == text || std::strcmp(g_names[i].text, text) == 0) return &g_names[i].storage;
  if (g_name_count == kMaxNames) return nullptr;  // cannot happen: the library's names are fixed
  CachedName& slot = g_names[g_name_count++];
  slot.text = text;
  api().string_name_new_with_latin1_chars(&slot.storage, text, 1);
  return &slot.storage;
}

}  // namespace kelvarin::godot
