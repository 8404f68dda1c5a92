// Registration of an extension class through the creation-info record of the running version,
// with the create and virtual-lookup callbacks each record generation expects.
#include "platform/godot/binding.hpp"

namespace kelvarin::godot {
namespace {

// The virtual getters of both generations share one lookup by name.
CallVirtual (*g_virtual_for)(std::string_view) = nullptr;

std::string_view latin1Of(ConstStringNamePtr string_name, char* buffer, size_t size) {
  OpaqueStorage text{};
  const ConstTypePtr args[] = {string_name};
  constructorOf(kString, kStringFromStringName)(&text, args);
  Int n = api().string_to_latin1_chars(&text, buffer, static_cast<Int>(size));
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

void registerClass(ConstStringNamePtr class_name, ConstStringNamePtr parent, const ClassCallbacks& c) {
  g_create = c.create;
  g_virtual_for = c.virtual_for;
  if (version().atLeast(4, 4)) {
    CreationInfo4 info{};
    fillCommon(info, c);
    info.is_runtime = c.is_runtime;
    info.icon_path = nullptr;
    info.create_instance_func = createInstance2;
    info.get_virtual_func = getVirtual2;
    api().register_class(library(), class_name, parent, &info);
  } else if (version().atLeast(4, 3)) {
    CreationInfo3 info{};
    fillCommon(info, c);
    info.is_runtime = c.is_runtime;
    info.create_instance_func = createInstance;
    info.get_virtual_func = getVirtual;
    api().register_class(library(), class_name, parent, &info);
  } else {
    CreationInfo2 info{};
    fillCommon(info, c);
    info.create_instance_func = createInstance;
    info.get_virtual_func = getVirtual;
    api().register_class(library(), class_name, parent, &info);
  }
}

ObjectPtr constructObject(ConstStringNamePtr class_name) { return api().construct_object(class_name); }

}  // namespace kelvarin::godot
