// Set-up of the engine binding: the version probe, then the interface functions that version has.
#include "platform/godot/binding.hpp"

#include "platform/godot/binding_internal.hpp"

namespace kelvarin::godot {
namespace {

Api g_api;
Version g_version;
ClassLibraryPtr g_library = nullptr;
GetProcAddress g_get = nullptr;

}  // namespace

bool setUp(GetProcAddress get, ClassLibraryPtr lib) {
  if (!get || !lib) return false;
  g_api = Api{};
  g_library = lib;
  g_get = get;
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
  forgetLateFunctions();
  forgetObjectMethods();
  forgetBuiltins();
  return fetchAll(g_api, g_version, get);
}

const Api& api() { return g_api; }
Version version() { return g_version; }
ClassLibraryPtr library() { return g_library; }

GetProcAddress procAddress() { return g_get; }

}  // namespace kelvarin::godot
