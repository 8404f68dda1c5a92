/*
 * Plays the part of the Godot engine for the library under test, inside one process. Loading calls
 * the library's entry with getProcAddress, through which the library fetches interface functions;
 * initializing its levels then makes it register classes, which the host uses to create objects,
 * call methods and run virtuals. Engine values are small heap objects behind single pointers, with
 * reference counts for strings, arrays and dictionaries. The interface functions are free
 * functions that reach the current host through g_host and g_impl, so one Host exists at a time
 * and is used from the thread that made it. Broken rules are mostly collected in the host's error
 * list.
 */
#include "tests/host/host.hpp"

#include "tests/host/abi.hpp"

#include "platform/godot/interface.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <thread>
#include <cstdio>
#include <unordered_map>

namespace kelvarin::host {

using abi::HVariant;

// The engine's half of an extension object; instance is the library's half. The record stays in
// memory after destruction with alive set to false, so a late use can be reported instead of
// reading freed memory.
struct Object {
  std::string cls;  // the native class, then the extension class once an instance is set
  void* instance = nullptr;
  // Points into the class map of Host::Impl. Map nodes do not move, so it stays valid while other
  // classes come and go, until this class itself is erased.
  RegisteredClass* extension = nullptr;
  struct Binding {
    void* binding;
    // Only the pointer is kept, so the library's callback struct has to outlive the binding: its
    // free function is read from here when the object goes away.
    const abi::BindingCallbacks* callbacks;
  };
  std::map<void*, Binding> bindings;
  // Collects notifications from both sides in order of arrival: those the host sends itself and
  // those the library sends through the notification bind.
  std::vector<int64_t> notifications;
  int free_instance_calls = 0;
  int destroy_count = 0;
  bool alive = true;
};

namespace {

// Shared by its copies and never changed once made, like the engine's copy-on-write Strings: a
// copy costs a count, not the text.
struct HString {
  std::u32string text;
  int refs = 1;
};
// Needs no reference count, because names are interned and never released; two names with equal
// text are the same object.
struct HName { std::u32string text; };
// A deque keeps references to its elements valid when it grows at the end. arrayIndex and
// dictIndex hand out pointers to elements, and these have to survive a later append.
struct HArray { int refs = 1; std::deque<HVariant> items; };
struct HDict { int refs = 1; std::deque<std::pair<HVariant, HVariant>> entries; };
struct MethodBind { std::string name; };

// Only the addresses matter: getMethodBind gives them out as opaque handles, and the two call
// functions compare against them to see what is being called.
MethodBind kEmitSignal{"emit_signal"}, kHasSignal{"has_signal"}, kNotification{"notification"};

Host* g_host = nullptr;
Host::Impl* g_impl = nullptr;

}  // namespace

// Interned names outlive every host: a library linked into the test keeps the names it was given.
std::map<std::u32string, std::unique_ptr<HName>>& names() {
  // Allocated and never deleted, so the table has no destructor that could run at exit while the
  // library still holds names.
  static auto* table = new std::map<std::u32string, std::unique_ptr<HName>>;
  return *table;
}

// The library's entry, with exactly the type it is defined with.
using EntryFn = godot::Bool (*)(godot::GetProcAddress, godot::ClassLibraryPtr, godot::Initialization*);
// The library's entry writes its own Initialization struct into an abi::Init through a cast. A
// difference in size or in the place of the callbacks would make the host call through the wrong
// bytes.
static_assert(sizeof(abi::Init) == sizeof(godot::Initialization) &&
              offsetof(abi::Init, initialize) == offsetof(godot::Initialization, initialize));

struct Host::Impl {
  // Registering a class again during a reload fills the same node, so the extension pointers of
  // existing objects lead to the new callbacks without being touched.
  std::map<std::string, RegisteredClass> classes;
  std::vector<std::unique_ptr<Object>> objects;  // never freed, so that tests can ask about the dead
  std::unordered_map<void*, int64_t> blocks;
  void* dl = nullptr;
  abi::Init init{};
  // -1 means that no level has been initialized. Host::initialize continues above this value and
  // deinitialize lowers it.
  int32_t initialized_up_to = -1;
  int32_t initializing = -1;  // the level whose initialize callback runs
  bool reloading = false;
  // Objects that lost their instance during a reload, in the order they were detached;
  // Host::reload gives each a new instance and then empties the list.
  std::vector<Object*> detached;
  std::string version_text;
  EntryFn entry = nullptr;
  // Its address is the library token. The value is not used, only compared by address to see that
  // the library passes back the token it was given.
  int library_token = 0;
};

namespace {

// Records the problem and returns, so a caller that must not go on has to return by itself. Many
// checks only report and then carry on, which lets one run collect several problems.
void error(std::string text) { g_host->errors.push_back(std::move(text)); }

// The engine's values and objects belong to its main thread; a job thread must never reach them.
std::thread::id g_main_thread;
void onMainThread(const char* what) {
  if (std::this_thread::get_id() != g_main_thread) {
    std::fprintf(stderr, "host: %s called off the main thread\n", what);
    std::abort();  // the error list itself is not safe to touch from here
  }
}

// Throws once from the named interface function. The name is cleared before the throw, so a second
// call to the same function works and a test can see how the library recovers.
void tripwire(const char* function) {
  if (g_host->throw_once_in != function) return;
  g_host->throw_once_in.clear();
  throw std::runtime_error(std::string("host: ") + function + " failed on purpose");
}

// Going through this function is also the thread check, so whatever makes or frees a counted value
// is held to the main thread without a check of its own.
Counters& counters() {
  onMainThread("an engine function");
  return g_host->counters;
}

// An engine String is one pointer in the caller's storage. These helpers return a reference to
// that slot, so the same helper serves for reading a value and for writing a new one into raw
// memory.
HString*& stringAt(void* p) { return *static_cast<HString**>(p); }
HName*& nameAt(void* p) { return *static_cast<HName**>(p); }
HArray*& arrayAt(void* p) { return *static_cast<HArray**>(p); }
HDict*& dictAt(void* p) { return *static_cast<HDict**>(p); }

// The new string starts with one reference, owned by the caller. string_live counts texts rather
// than references, so sharing a string leaves it unchanged.
HString* newString(std::u32string text) {
  ++counters().strings_made;
  ++counters().string_live;
  return new HString{std::move(text)};
}
HString* shareString(HString* s) {
  ++s->refs;
  return s;
}
// Gives up one reference and frees the text with the last one. A string made once and shared once
// therefore needs two calls, and only the second lowers string_live.
void deleteString(HString* s) {
  if (--s->refs > 0) return;
  --counters().string_live;
  delete s;
}

// Equal text gives the same pointer. The map owns each name through a unique_ptr, so the address
// handed out stays the same when more names are added.
HName* intern(const std::u32string& text) {
  auto& slot = names()[text];
  if (!slot) slot = std::make_unique<HName>(HName{text});
  return slot.get();
}

constexpr int32_t T_NIL = 0, T_BOOL = 1, T_INT = 2, T_FLOAT = 3, T_STRING = 4, T_STRING_NAME = 21,
                  T_DICTIONARY = 27, T_ARRAY = 28;

// Clears all 24 bytes, padding included. Host::call compares variants byte by byte and depends on
// this. Nothing is released, so the target must not own a value.
void vNil(HVariant* v) {
  std::memset(v, 0, sizeof *v);
  v->type = T_NIL;
}

// Releases one reference and, when a container loses its last one, its elements recursively. The
// variant ends as nil, so destroying it again does nothing.
void vDestroy(HVariant* v) {
  onMainThread("a Variant destructor");
  switch (v->type) {
    case T_STRING: deleteString(static_cast<HString*>(v->u.p)); break;
    case T_ARRAY: {
      auto* a = static_cast<HArray*>(v->u.p);
      if (--a->refs == 0) {
        for (auto& item : a->items) vDestroy(&item);
        delete a;
      }
      break;
    }
    case T_DICTIONARY: {
      auto* d = static_cast<HDict*>(v->u.p);
      if (--d->refs == 0) {
        for (auto& [k, val] : d->entries) vDestroy(&k), vDestroy(&val);
        delete d;
      }
      break;
    }
    default: break;
  }
  vNil(v);
}

// Copies the bytes and takes a reference where the payload is counted. The old content of dst is
// not released, so it must be raw memory, nil or already destroyed. Arrays and dictionaries are
// shared, not cloned: a push through one copy is seen through the other.
void vCopy(HVariant* dst, const HVariant* src) {
  *dst = *src;
  if (src->type == T_STRING) dst->u.p = shareString(static_cast<HString*>(src->u.p));
  if (src->type == T_ARRAY) ++static_cast<HArray*>(src->u.p)->refs;
  if (src->type == T_DICTIONARY) ++static_cast<HDict*>(src->u.p)->refs;
}

const std::u32string* textOf(const HVariant& v) {
  if (v.type == T_STRING) return &static_cast<HString*>(v.u.p)->text;
  if (v.type == T_STRING_NAME) return &static_cast<HName*>(v.u.p)->text;
  return nullptr;
}

// Types must match before contents are compared, so integer 1 and float 1.0 are two keys, as are a
// String and a StringName with the same text. Arrays and dictionaries match by identity, not by
// content.
bool sameKey(const HVariant& a, const HVariant& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case T_NIL: return true;
    case T_BOOL: return a.u.b == b.u.b;
    case T_INT: return a.u.i == b.u.i;
    case T_FLOAT: return a.u.f == b.u.f;
    case T_STRING:
    case T_STRING_NAME: return *textOf(a) == *textOf(b);
    default: return a.u.p == b.u.p;
  }
}

// Makes a deep copy that no longer refers to engine values, so the result can be kept and compared
// after the variant is destroyed. Types without a case keep their tag and carry no payload.
Value toValue(const HVariant& v) {
  Value out;
  out.type = static_cast<Type>(v.type);
  switch (v.type) {
    case T_BOOL: out.b = v.u.b != 0; break;
    case T_INT: out.i = v.u.i; break;
    case T_FLOAT: out.f = v.u.f; break;
    case T_STRING:
    case T_STRING_NAME: out.s = *textOf(v); break;
    case T_ARRAY:
      for (const auto& item : static_cast<HArray*>(v.u.p)->items) out.array.push_back(toValue(item));
      break;
    case T_DICTIONARY:
      for (const auto& [k, val] : static_cast<HDict*>(v.u.p)->entries) out.dict.emplace_back(toValue(k), toValue(val));
      break;
    default: break;
  }
  return out;
}

// The result owns its payload, with a count of one for a new string or container, and has to be
// released with vDestroy. Elements are stored as raw bytes, so their references pass to the
// container.
HVariant fromValue(const Value& value) {
  HVariant v;
  vNil(&v);
  v.type = static_cast<int32_t>(value.type);
  switch (value.type) {
    case Type::boolean: v.u.b = value.b ? 1 : 0; break;
    case Type::integer: v.u.i = value.i; break;
    case Type::floating: v.u.f = value.f; break;
    case Type::string: v.u.p = newString(value.s); break;
    case Type::string_name: v.u.p = intern(value.s); break;
    case Type::array: {
      auto* a = new HArray;
      for (const auto& item : value.array) a->items.push_back(fromValue(item));
      v.u.p = a;
      break;
    }
    case Type::dictionary: {
      auto* d = new HDict;
      for (const auto& [k, val] : value.dict) d->entries.emplace_back(fromValue(k), fromValue(val));
      v.u.p = d;
      break;
    }
    // The tag was copied from the value before the switch. A type the host cannot build is turned
    // into nil here, so no variant claims a type without having its payload.
    default: v.type = T_NIL;
  }
  return v;
}

// ---- the interface functions -------------------------------------------------------------------

void getVersion(godot::GodotVersion* gv) {
  auto* v = reinterpret_cast<abi::Version1*>(gv);
  auto ver = g_host->version();
  *v = {ver.major, ver.minor, ver.patch, g_impl->version_text.c_str()};
}
// The extra hex field packs the version one byte per part: 4.5.1 gives 0x040501.
void getVersion2(godot::GodotVersion2* gv) {
  auto* v = reinterpret_cast<abi::Version2*>(gv);
  auto ver = g_host->version();
  *v = {ver.major, ver.minor, ver.patch, (ver.major << 16) | (ver.minor << 8) | ver.patch, "stable", "host", "",
        0, g_impl->version_text.c_str()};
}

void* memAlloc(size_t n) {
  onMainThread("mem_alloc");
  // A budget of zero makes the allocation fail, a positive one is used up by successful calls, and
  // a negative one means no limit. With a budget of 2, two calls succeed and the third returns
  // null.
  if (g_host->mem_alloc_budget == 0) return nullptr;
  if (g_host->mem_alloc_budget > 0) --g_host->mem_alloc_budget;
  // A request for zero bytes still gets a block, so a null result here is not mistaken for the
  // failure that the budget plays.
  void* p = std::malloc(n ? n : 1);
  g_impl->blocks[p] = static_cast<int64_t>(n);
  ++counters().engine_blocks_live;
  return p;
}
void* memRealloc(void* p, size_t n) {
  if (!p) return memAlloc(n);
  // The block may move, so its entry is taken out under the old address and put back under the new
  // one. The count of live blocks stays the same, and no budget is used.
  g_impl->blocks.erase(p);
  void* q = std::realloc(p, n ? n : 1);
  g_impl->blocks[q] = static_cast<int64_t>(n);
  return q;
}
void memFree(void* p) {
  onMainThread("mem_free");
  if (!p) return;
  // A pointer that is not in the table is reported and not passed to free. This catches a second
  // free of a block as well as memory from another allocator.
  if (!g_impl->blocks.erase(p)) return error("mem_free of a block the engine never gave");
  --counters().engine_blocks_live;
  std::free(p);
}

std::string latin1(const void* string_name) {
  std::string out;
  // Keeps the low byte of each character, which reverses stringNameLatin1 for code points up to
  // 255.
  for (char32_t c : nameAt(const_cast<void*>(string_name))->text) out.push_back(static_cast<char>(c));
  return out;
}

// Reads the creation info by byte offset instead of through a struct, so one function covers the
// layouts. Fields marked absent in the layout read as false.
void readClassInfo(RegisteredClass& c, const void* info, const abi::InfoLayout& layout) {
  auto bytes = static_cast<const unsigned char*>(info);
  auto ptr = [&](size_t offset) {
    void* p;
    // Copied as bytes because the source is untyped memory of the library; a cast to a pointer
    // type would claim an object type that the host does not know.
    std::memcpy(&p, bytes + offset, sizeof p);
    return p;
  };
  c.is_virtual = bytes[0];
  c.is_abstract = bytes[1];
  c.is_exposed = bytes[2];
  c.is_runtime = layout.is_runtime != SIZE_MAX && bytes[layout.is_runtime];
  c.has_icon = layout.icon_path != SIZE_MAX && ptr(layout.icon_path);
  c.create = ptr(layout.create);
  c.free = ptr(layout.free);
  c.recreate = ptr(layout.recreate);
  c.get_virtual = ptr(layout.get_virtual);
  c.userdata = ptr(layout.userdata);
  c.other_callbacks_set = false;
  // The eleven slots before create are callbacks the host does not emulate. They are not called,
  // but a filled one is noted so that a test can see it.
  for (size_t k = 0; k < 11; ++k)
    if (ptr(layout.first_callback + k * 8)) c.other_callbacks_set = true;
  if (ptr(layout.get_virtual_call_data) || ptr(layout.call_virtual_with_data)) c.other_callbacks_set = true;
}

// Common part of the registration functions, which differ in layout and in the name recorded.
// Problems are reported but the class is stored anyway, so later registrations on it do not fail
// as a consequence.
void registerWith(const char* fn, const abi::InfoLayout& layout, void* lib, const void* name, const void* parent,
                  const void* info) {
  if (lib != &g_impl->library_token) error("class registered with a foreign library token");
  std::string cls = latin1(name), base = latin1(parent);
  if (base != "Node" && base != "Object") error("parent class " + base + " does not exist");
  auto existing = g_impl->classes.find(cls);
  // A repeated name is allowed only during a reload, when the old entry was kept on purpose for
  // the objects that still point to it.
  if (existing != g_impl->classes.end() && !g_impl->reloading) error("class " + cls + " registered twice");
  RegisteredClass& c = g_impl->classes[cls];
  c.name = cls;
  c.parent = base;
  c.registered_with = fn;
  // Methods and signals are registered separately afterwards. Without clearing them, a reload
  // would leave the old entries in front, with entry points and userdata from before.
  c.methods.clear();
  c.signals.clear();
  readClassInfo(c, info, layout);
}
void register2(void* l, const void* n, const void* p, const void* i) { registerWith("classdb_register_extension_class2", abi::kInfo2, l, n, p, i); }
void register3(void* l, const void* n, const void* p, const void* i) { registerWith("classdb_register_extension_class3", abi::kInfo3, l, n, p, i); }
void register4(void* l, const void* n, const void* p, const void* i) { registerWith("classdb_register_extension_class4", abi::kInfo4, l, n, p, i); }
void register5(void* l, const void* n, const void* p, const void* i) { registerWith("classdb_register_extension_class5", abi::kInfo4, l, n, p, i); }
void register6(void* l, const void* n, const void* p, const void* i) { registerWith("classdb_register_extension_class6", abi::kInfo4, l, n, p, i); }

// A slot without a string gives a visible text instead of an empty one, so a missing hint string
// fails the check for emptiness in registerMethod.
std::string stringText(void* string_ptr) {
  HString* s = stringAt(string_ptr);
  return s ? encodeUtf8(s->text) : std::string("<no string>");
}

// Copies what it needs out of the library's structs, names included, so the library may release
// them once the call returns.
void registerMethod(void*, const void* class_name, const godot::ClassMethodInfo* method_info) {
  const auto* info = reinterpret_cast<const abi::MethodInfo*>(method_info);
  auto it = g_impl->classes.find(latin1(class_name));
  if (it == g_impl->classes.end()) return error("method registered on an unknown class");
  RegisteredMethod m;
  m.name = latin1(info->name);
  m.userdata = info->method_userdata;
  m.call = info->call_func;
  m.ptrcall = info->ptrcall_func;
  if (!m.call || !m.ptrcall) error("method " + m.name + " lacks an entry point");
  m.flags = info->method_flags;
  m.has_return = info->has_return_value != 0;
  // The return info is read only when a return value is announced and its pointer is set;
  // otherwise the fields keep their defaults.
  if (m.has_return && info->return_value_info) {
    m.return_type = static_cast<Type>(info->return_value_info->type);
    m.return_name = latin1(info->return_value_info->name);
    m.return_usage = info->return_value_info->usage;
  }
  for (uint32_t k = 0; k < info->argument_count; ++k) {
    const abi::PropInfo& p = info->arguments_info[k];
    m.argument_types.push_back(static_cast<Type>(p.type));
    m.argument_names.push_back(latin1(p.name));
    m.argument_usages.push_back(p.usage);
    // The class name and the hint string are read even when they are meant to be empty, so both
    // pointers must lead to real engine values.
    if (!latin1(p.class_name).empty() || p.hint != 0 || !stringText(p.hint_string).empty())
      error("argument of " + m.name + " carries a class name, hint or hint string");
    // Metadata is optional as a whole. Without the array each argument records -1, which keeps
    // this list as long as the one of argument types.
    m.argument_metadata.push_back(info->arguments_metadata ? info->arguments_metadata[k] : -1);
  }
  m.default_argument_count = info->default_argument_count;
  it->second.methods.push_back(std::move(m));
}

void registerSignal(void*, const void* class_name, const void* signal, const godot::PropertyInfo* infos,
                    int64_t count) {
  const auto* args = reinterpret_cast<const abi::PropInfo*>(infos);
  auto it = g_impl->classes.find(latin1(class_name));
  if (it == g_impl->classes.end()) return error("signal registered on an unknown class");
  RegisteredSignal s;
  s.name = latin1(signal);
  for (int64_t k = 0; k < count; ++k) {
    s.arguments.emplace_back(latin1(args[k].name), static_cast<Type>(args[k].type));
    s.usages.push_back(args[k].usage);
  }
  it->second.signals.push_back(std::move(s));
}

// Takes the library's half away from an object, in the engine's order: the instance first, then
// the bindings. The extension pointer stays, since a reload needs it to recreate the instance.
void detach(Object* o) {
  RegisteredClass* c = o->extension;
  ++o->free_instance_calls;
  reinterpret_cast<godot::FreeInstance>(c->free)(c->userdata, o->instance);
  // The map is moved out before the callbacks run, so a callback that asks for the object's
  // bindings does not change the map being walked.
  auto bindings = std::move(o->bindings);
  o->bindings.clear();
  for (auto& [token, b] : bindings)
    if (b.callbacks && b.callbacks->free) b.callbacks->free(token, o, b.binding);
  o->instance = nullptr;
}

// Has two meanings. During a reload the class entry is kept and its live objects are detached for
// later; otherwise the entry is erased, and each object still alive is reported.
void unregisterClass(void*, const void* class_name) {
  std::string cls = latin1(class_name);
  auto it = g_impl->classes.find(cls);
  if (it == g_impl->classes.end()) return error("unregistering unknown class " + cls);
  if (g_impl->reloading) {
    // While reloading the class stays; each of its objects loses its instance.
    for (auto& o : g_impl->objects)
      if (o->alive && o->extension == &it->second && o->instance) {
        detach(o.get());
        g_impl->detached.push_back(o.get());
      }
    return;
  }
  for (auto& o : g_impl->objects)
    if (o->alive && o->extension == &it->second) error("class " + cls + " unregistered while objects exist");
  g_impl->classes.erase(it);
}

// The object starts as a plain Node without an extension; setInstance turns it into the registered
// class. The pointer stays valid for the life of the host, since the list only grows and owns each
// object separately.
Object* newObject(bool postinitialize) {
  auto o = std::make_unique<Object>();
  o->cls = "Node";
  if (postinitialize) o->notifications.push_back(0);
  ++counters().objects_live;
  g_impl->objects.push_back(std::move(o));
  return g_impl->objects.back().get();
}
void* construct1(const void* name) {
  if (latin1(name) != "Node") return error("construct of a class other than Node"), nullptr;
  return newObject(true);  // the old function post-initializes at once
}
void* construct2(const void* name) {
  if (latin1(name) != "Node") return error("construct of a class other than Node"), nullptr;
  // The newer function leaves the first notification to the library, so an object created this way
  // has no notification recorded until the library sends one.
  return newObject(false);
}

// A name alone is not enough: the hash must match too. A wrong hash is reported with its number
// and gives null, as for a method that does not exist.
const void* getMethodBind(const void* class_name, const void* method, int64_t hash) {
  std::string cls = latin1(class_name), name = latin1(method);
  if (cls != "Object") return error("method bind of " + cls + "." + name + ": unknown class"), nullptr;
  if (name == "emit_signal" && hash == 4047867050) return &kEmitSignal;
  if (name == "has_signal" && hash == 2619796661) return &kHasSignal;
  if (name == "notification" && hash == 4023243586) return &kNotification;
  error("no method bind " + cls + "." + name + " with hash " + std::to_string(hash));
  return nullptr;
}

// Ties the library's instance to the engine object. From here on cls names the extension class,
// which Host::call and ptrcall use to find methods.
void setInstance(void* object, const void* class_name, void* instance) {
  auto* o = static_cast<Object*>(object);
  auto it = g_impl->classes.find(latin1(class_name));
  if (it == g_impl->classes.end()) return error("object_set_instance with an unknown class");
  if (o->instance) error("object_set_instance on an object that has an instance");
  o->cls = it->first;
  o->extension = &it->second;
  o->instance = instance;
}

void setBinding(void* object, void* token, void* binding, const godot::InstanceBindingCallbacks* given) {
  const auto* callbacks = reinterpret_cast<const abi::BindingCallbacks*>(given);
  auto* o = static_cast<Object*>(object);
  if (token != &g_impl->library_token) error("instance binding with a token other than the library");
  if (o->bindings.count(token)) error("instance binding set twice");
  o->bindings[token] = {binding, callbacks};
}

// Returns the existing binding or makes one on first request. Without a create callback the answer
// is null and nothing is stored, so a later call with callbacks can still create it.
void* getBinding(void* object, void* token, const godot::InstanceBindingCallbacks* given) {
  const auto* callbacks = reinterpret_cast<const abi::BindingCallbacks*>(given);
  auto* o = static_cast<Object*>(object);
  if (!o->alive) return error("instance binding of a freed object"), nullptr;
  auto it = o->bindings.find(token);
  if (it != o->bindings.end()) return it->second.binding;
  if (!callbacks || !callbacks->create) return nullptr;
  void* b = callbacks->create(token, o);
  o->bindings[token] = {b, callbacks};
  return b;
}

// The engine's delete of an object: the extension's free, then the bindings, then the memory.
void destroyObject(Object* o) {
  if (!o->alive) return error("object destroyed twice");
  // Counted after the check above, so a second destruction adds an error but leaves the count at
  // one.
  ++o->destroy_count;
  // Detaching empties the bindings too. The loop below therefore has work only for an object that
  // has no instance, such as a Node whose setup was broken off.
  if (o->instance && o->extension) detach(o);
  for (auto& [token, b] : o->bindings)
    if (b.callbacks && b.callbacks->free) b.callbacks->free(token, o, b.binding);
  o->bindings.clear();
  o->alive = false;
  --counters().objects_live;
}
void objectDestroy(void* object) { destroyObject(static_cast<Object*>(object)); }

// Gives null both for an object without an extension and for a name that was not registered. The
// pointer leads into the class's signal list and should not be kept across registrations.
const RegisteredSignal* signalOf(Object* o, const std::string& name) {
  if (!o->extension) return nullptr;
  for (const auto& s : o->extension->signals)
    if (s.name == name) return &s;
  return nullptr;
}
bool signalKnown(Object* o, const std::string& name) { return signalOf(o, name) != nullptr; }

// Emulates the call with variants, which here serves only emit_signal. The first argument is the
// signal's name and the rest its payload; the answer is an integer variant, 0 for success or 2 for
// an unknown signal.
void bindCall(const void* bind, void* object, const void* const* args, int64_t count, void* r_ret,
              godot::CallError* call_error) {
  auto* r_error = reinterpret_cast<abi::CallErr*>(call_error);
  auto* ret = static_cast<HVariant*>(r_ret);
  // Written before any check, so the caller finds a valid variant on the early returns too. It
  // overwrites raw memory, so the slot must not hold a value that needs releasing.
  vNil(ret);
  auto* o = static_cast<Object*>(object);
  if (bind != &kEmitSignal) return error("Variant call of a bind other than emit_signal");
  if (!o->alive) return error("emit_signal on a freed object");
  // Too few arguments and a name of the wrong type are reported through the caller's error struct
  // alone and do not enter the host's error list.
  if (count < 1) {
    if (r_error) *r_error = {4, 0, 1};
    return;
  }
  const auto* first = static_cast<const HVariant*>(args[0]);
  if (first->type != T_STRING_NAME && first->type != T_STRING) {
    if (r_error) *r_error = {2, 0, T_STRING_NAME};
    return;
  }
  Signal s{o, encodeUtf8(*textOf(*first)), {}};
  // Recording can be switched off to spare the deep copies. The signal is then stored with its
  // name only, and the check of the payload below is skipped with it.
  if (g_host->record_arguments)
    for (int64_t k = 1; k < count; ++k) s.args.push_back(toValue(*static_cast<const HVariant*>(args[k])));
  ret->type = T_INT;
  if (!signalKnown(o, s.name)) {
    ret->u.i = 2;  // ERR_UNAVAILABLE
    return error("emit_signal of unknown signal " + s.name);
  }
  ret->u.i = 0;
  if (r_error) *r_error = {0, 0, 0};
  // The engine passes any payload on; the tests hold the library to what it registered.
  const RegisteredSignal* registered = signalOf(o, s.name);
  bool fits = !g_host->record_arguments || registered->arguments.size() == s.args.size();
  // Runs only when the counts agree, so the index stays within both lists. A type mismatch is
  // reported, but the signal is still recorded and delivered.
  for (size_t k = 0; fits && k < s.args.size(); ++k) fits = registered->arguments[k].second == s.args[k].type;
  if (!fits) error("signal " + s.name + " emitted with arguments other than it was registered with");
  g_host->signals.push_back(s);
  // The handler gets the local copy, not the stored element, so it may clear or extend the list of
  // signals while it runs.
  if (g_host->on_signal) g_host->on_signal(s);
}

// In a typed call the arguments point to plain values: an int64 for a notification, a StringName
// slot for has_signal. The boolean answer is a single byte.
void bindPtrcall(const void* bind, void* object, const void* const* args, void* r_ret) {
  auto* o = static_cast<Object*>(object);
  if (bind == &kNotification) {
    o->notifications.push_back(*static_cast<const int64_t*>(args[0]));
    return;
  }
  if (bind == &kHasSignal) {
    *static_cast<uint8_t*>(r_ret) = signalKnown(o, latin1(args[0])) ? 1 : 0;
    return;
  }
  error("typed call of emit_signal (a vararg bind)");
}

void stringNameLatin1(void* dest, const char* text, uint8_t is_static) {
  std::u32string t;
  // The conversion to unsigned keeps bytes above 127 as they are: 0xE9 becomes U+00E9. A signed
  // char would be extended to a huge code point instead.
  for (const char* p = text; *p; ++p) t.push_back(static_cast<unsigned char>(*p));
  nameAt(dest) = intern(t);
  if (is_static) ++counters().static_string_names;
}
void stringUtf8(void* dest, const char* text) { stringAt(dest) = newString(decodeUtf8(text, nullptr)); }
void stringLatin1Len(void* dest, const char* text, int64_t size) {
  std::u32string t;
  for (int64_t k = 0; k < size; ++k) t.push_back(static_cast<unsigned char>(text[k]));
  stringAt(dest) = newString(std::move(t));
}
void stringUtf8Len(void* dest, const char* text, int64_t size) {
  tripwire("string_new_with_utf8_chars_and_len");
  stringAt(dest) = newString(decodeUtf8(std::string_view(text, static_cast<size_t>(size)), nullptr));
}
// A string is made even when the bytes are not valid UTF-8, so the caller owns something to
// release in both cases. Only the return value tells them apart.
int64_t stringUtf8Len2(void* dest, const char* text, int64_t size) {
  tripwire("string_new_with_utf8_chars_and_len2");
  bool valid = true;
  stringAt(dest) = newString(decodeUtf8(std::string_view(text, static_cast<size_t>(size)), &valid));
  return valid ? 0 : 31;  // ERR_INVALID_DATA
}
// Returns the full length in bytes however much was copied, and writes no terminator. A null
// buffer asks for the length alone. With a maximum of 1, the two bytes of U+00E9 give one copied
// byte and a return value of 2.
int64_t stringToUtf8(const void* s, char* out, int64_t max) {
  tripwire("string_to_utf8_chars");
  std::string bytes = encodeUtf8(stringAt(const_cast<void*>(s))->text);
  if (out) std::memcpy(out, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(max)));
  return static_cast<int64_t>(bytes.size());
}
int64_t stringToLatin1(const void* s, char* out, int64_t max) {
  const auto& text = stringAt(const_cast<void*>(s))->text;
  if (out)
    for (int64_t k = 0; k < max && k < static_cast<int64_t>(text.size()); ++k)
      out[k] = static_cast<char>(text[k] < 256 ? text[k] : '?');
  return static_cast<int64_t>(text.size());
}

// Constructors write into raw memory: the slot's old bytes are overwritten without being read.
// Even an empty string is a counted object here and has to be destroyed.
void stringDefault(void* base, const void* const*) { stringAt(base) = newString({}); }
void stringFromName(void* base, const void* const* args) { stringAt(base) = newString(nameAt(const_cast<void*>(args[0]))->text); }
void nameDefault(void* base, const void* const*) { nameAt(base) = intern({}); }
void arrayDefault(void* base, const void* const*) { arrayAt(base) = new HArray; }
void dictDefault(void* base, const void* const*) { dictAt(base) = new HDict; }

// Constructors are chosen by type and position in the engine's list. Those not emulated are
// reported and give null, so a new need of the library shows up when it asks and not at the first
// call.
godot::PtrConstructor ptrConstructor(godot::VariantType type, int32_t index) {
  if (type == T_STRING && index == 0) return stringDefault;
  if (type == T_STRING && index == 2) return stringFromName;
  if (type == T_STRING_NAME && index == 0) return nameDefault;
  if (type == T_ARRAY && index == 0) return arrayDefault;
  if (type == T_DICTIONARY && index == 0) return dictDefault;
  error("constructor " + std::to_string(index) + " of type " + std::to_string(type) + " not emulated");
  return nullptr;
}

void stringDestroy(void* base) {
  // Counts only releases through the destructor function. Strings released as part of a variant
  // lower string_live but are not counted here.
  ++counters().strings_destroyed_by_destructor;
  deleteString(stringAt(base));
  stringAt(base) = nullptr;
}
// Does nothing because interned names are shared and permanent; the library may still call it as
// it would in the engine.
void nameDestroy(void*) {}
// A container is released as a variant holding it would be.
void containerDestroy(int32_t type, void* container) {
  HVariant v;
  vNil(&v);
  v.type = type;
  v.u.p = container;
  vDestroy(&v);
}
void arrayDestroy(void* base) { containerDestroy(T_ARRAY, arrayAt(base)); }
void dictDestroy(void* base) { containerDestroy(T_DICTIONARY, dictAt(base)); }
godot::PtrDestructor ptrDestructor(godot::VariantType type) {
  if (type == T_STRING) return stringDestroy;
  if (type == T_STRING_NAME) return nameDestroy;
  if (type == T_ARRAY) return arrayDestroy;
  if (type == T_DICTIONARY) return dictDestroy;
  error("destructor of type " + std::to_string(type) + " not emulated");
  return nullptr;
}

void builtinLength(void* base, const void* const*, void* r, int) {
  *static_cast<int64_t*>(r) = static_cast<int64_t>(stringAt(base)->text.size());
}
void builtinPushBack(void* base, const void* const* args, void*, int count) {
  if (count != 1) return error("push_back with another argument count");
  HVariant copy;
  // The array takes its own reference, so the caller keeps and later releases the argument. The
  // local copy is stored as raw bytes and must not be destroyed here.
  vCopy(&copy, static_cast<const HVariant*>(args[0]));
  arrayAt(base)->items.push_back(copy);
}
// Grows with nil elements, shrinks by destroying the tail; returns OK (0).
void builtinResize(void* base, const void* const* args, void* r, int count) {
  if (count != 1) return error("resize with another argument count");
  auto& items = arrayAt(base)->items;
  const int64_t size = *static_cast<const int64_t*>(args[0]);
  if (size < 0) return error("resize to a negative size");
  // Each element is destroyed before it is removed, since the deque does not know about reference
  // counts. Going from three elements to one releases the last two, the third first.
  while (static_cast<int64_t>(items.size()) > size) {
    vDestroy(&items.back());
    items.pop_back();
  }
  while (static_cast<int64_t>(items.size()) < size) {
    HVariant nil;
    vNil(&nil);
    items.push_back(nil);
  }
  if (r) *static_cast<int64_t*>(r) = 0;
}
void builtinDictSet(void* base, const void* const* args, void* r, int count) {
  if (count != 2) return error("Dictionary.set with another argument count");
  auto* d = dictAt(base);
  const auto* key = static_cast<const HVariant*>(args[0]);
  const auto* value = static_cast<const HVariant*>(args[1]);
  // A key that is already present keeps its place, so the order of entries is the order of first
  // insertion.
  for (auto& [k, v] : d->entries)
    if (sameKey(k, *key)) {
      // The old value is released here because vCopy would overwrite it without giving its
      // reference back.
      vDestroy(&v);
      vCopy(&v, value);
      if (r) *static_cast<uint8_t*>(r) = 1;
      return;
    }
  HVariant k2, v2;
  vCopy(&k2, key);
  vCopy(&v2, value);
  d->entries.emplace_back(k2, v2);
  if (r) *static_cast<uint8_t*>(r) = 1;
}
// Looked up by type, name and hash together. Dictionary.set exists from 4.4 on, so on an older
// host the same request is an error and the library has to store entries another way.
godot::PtrBuiltInMethod builtinMethod(godot::VariantType type, const void* method, int64_t hash) {
  std::string name = latin1(method);
  if (type == T_STRING && name == "length" && hash == 3173160232) return builtinLength;
  if (type == T_ARRAY && name == "push_back" && hash == 3316032543) return builtinPushBack;
  if (type == T_ARRAY && name == "resize" && hash == 848867239) return builtinResize;
  if (type == T_DICTIONARY && name == "set" && hash == 2175348267 && g_host->version().minor >= 4)
    return builtinDictSet;
  error("no builtin method " + name + " of type " + std::to_string(type) + " with hash " + std::to_string(hash));
  return nullptr;
}

void fromBool(void* v, void* p) { auto* h = static_cast<HVariant*>(v); vNil(h); h->type = T_BOOL; h->u.b = *static_cast<uint8_t*>(p); }
void fromInt(void* v, void* p) { auto* h = static_cast<HVariant*>(v); vNil(h); h->type = T_INT; h->u.i = *static_cast<int64_t*>(p); }
void fromFloat(void* v, void* p) { auto* h = static_cast<HVariant*>(v); vNil(h); h->type = T_FLOAT; h->u.f = *static_cast<double*>(p); }
// The variant takes a reference of its own, so the source string and the variant are released
// independently. The target is raw memory, as in the other conversions from a type.
void fromString(void* v, void* p) { auto* h = static_cast<HVariant*>(v); vNil(h); h->type = T_STRING; h->u.p = shareString(stringAt(p)); }
void fromName(void* v, void* p) { auto* h = static_cast<HVariant*>(v); vNil(h); h->type = T_STRING_NAME; h->u.p = nameAt(p); }
// Shares the array and counts the variant as another owner, so pushes through the original remain
// visible in the variant.
void fromArray(void* v, void* p) { auto* h = static_cast<HVariant*>(v); vNil(h); h->type = T_ARRAY; h->u.p = arrayAt(p); ++arrayAt(p)->refs; }
void fromDict(void* v, void* p) { auto* h = static_cast<HVariant*>(v); vNil(h); h->type = T_DICTIONARY; h->u.p = dictAt(p); ++dictAt(p)->refs; }
godot::VariantFromType variantFromType(godot::VariantType type) {
  switch (static_cast<int32_t>(type)) {
    case T_BOOL: return fromBool;
    case T_INT: return fromInt;
    case T_FLOAT: return fromFloat;
    case T_STRING: return fromString;
    case T_STRING_NAME: return fromName;
    case T_ARRAY: return fromArray;
    case T_DICTIONARY: return fromDict;
  }
  error("variant from type " + std::to_string(type) + " not emulated");
  return nullptr;
}

// Like the engine's Variant conversions: a StringName gives its text, other types a default.
void toString(void* p, void* v) {
  ++counters().strings_from_variant;
  const std::u32string* text = textOf(*static_cast<HVariant*>(v));
  stringAt(p) = newString(text ? *text : std::u32string());
}
void toInt(void* p, void* v) {
  auto* h = static_cast<HVariant*>(v);
  *static_cast<int64_t*>(p) = h->type == T_INT ? h->u.i : h->type == T_FLOAT ? static_cast<int64_t>(h->u.f) : 0;
}
godot::TypeFromVariant variantToType(godot::VariantType type) {
  if (type == T_STRING) return toString;
  if (type == T_INT) return toInt;
  error("variant to type " + std::to_string(type) + " not emulated");
  return nullptr;
}

void variantDestroy(void* v) { vDestroy(static_cast<HVariant*>(v)); }
void variantNewNil(void* v) { vNil(static_cast<HVariant*>(v)); }
void variantNewCopy(void* dst, const void* src) { vCopy(static_cast<HVariant*>(dst), static_cast<const HVariant*>(src)); }
godot::VariantType variantGetType(const void* v) {
  return static_cast<godot::VariantType>(static_cast<const HVariant*>(v)->type);
}
// Looking up a missing key inserts it with a nil value, as the engine's operator does, so this can
// write an entry but also changes the dictionary when used for reading. The returned pointer is
// the place to write the value.
void* dictIndex(void* base, const void* key) {
  auto* d = dictAt(base);
  const auto* k = static_cast<const HVariant*>(key);
  for (auto& [kk, v] : d->entries)
    if (sameKey(kk, *k)) return &v;
  HVariant k2, v2;
  vCopy(&k2, k);
  // The new value must be a valid nil, since the caller may destroy it before writing its own.
  vNil(&v2);
  d->entries.emplace_back(k2, v2);
  return &d->entries.back().second;
}

// Like the engine: out of range prints an error and gives null; it never grows the array.
void* arrayIndex(void* base, int64_t index) {
  auto& items = arrayAt(base)->items;
  if (index < 0 || index >= static_cast<int64_t>(items.size())) return error("array index out of range"), nullptr;
  return &items[static_cast<size_t>(index)];
}

void editorHelpLoad(const char* data, int64_t size) {
  onMainThread("editor_help_load_xml_from_utf8_chars_and_len");
  if (!data || size < 0) return error("editor help given no text");
  // Stores a copy of the text with the level whose initialize callback is running, or -1 outside
  // of one, so a test can tell when the help was registered.
  g_host->editor_help.push_back({std::string(data, static_cast<size_t>(size)), g_impl->initializing});
}

// Ties a function to the minor version of Godot 4 that introduced it. An entry without a function
// is known to the host but not emulated.
struct ProcEntry {
  const char* name;
  uint32_t since;  // 4.x
  godot::InterfaceFunctionPtr fn;
};

// Every function has exactly the type the library calls it through: a call through a pointer of
// another type is undefined behaviour (and stops a run under -fsanitize=function).
template <class Declared>
godot::InterfaceFunctionPtr as(Declared f) {
  // The argument has already been converted to Declared, so a function of another type fails to
  // compile at the table. This cast then only removes the type for storage.
  return reinterpret_cast<godot::InterfaceFunctionPtr>(f);
}

const std::vector<ProcEntry>& procTable() {
  static const std::vector<ProcEntry> table = {
      {"get_godot_version", 1, as<godot::fn::get_godot_version>(getVersion)},
      {"get_godot_version2", 5, as<godot::fn::get_godot_version2>(getVersion2)},
      {"mem_alloc", 1, as<godot::fn::mem_alloc>(memAlloc)},
      {"mem_realloc", 1, as<godot::fn::mem_realloc>(memRealloc)},
      {"mem_free", 1, as<godot::fn::mem_free>(memFree)},
      {"classdb_register_extension_class2", 2, as<godot::fn::classdb_register_extension_class>(register2)},
      {"classdb_register_extension_class3", 3, as<godot::fn::classdb_register_extension_class>(register3)},
      {"classdb_register_extension_class4", 4, as<godot::fn::classdb_register_extension_class>(register4)},
      {"classdb_register_extension_class5", 5, as<godot::fn::classdb_register_extension_class>(register5)},
      {"classdb_register_extension_class6", 7, as<godot::fn::classdb_register_extension_class>(register6)},
      {"classdb_register_extension_class_method", 1, as<godot::fn::classdb_register_extension_class_method>(registerMethod)},
      {"classdb_register_extension_class_signal", 1, as<godot::fn::classdb_register_extension_class_signal>(registerSignal)},
      {"classdb_unregister_extension_class", 1, as<godot::fn::classdb_unregister_extension_class>(unregisterClass)},
      {"classdb_construct_object", 1, as<godot::fn::classdb_construct_object>(construct1)},
      {"classdb_construct_object2", 4, as<godot::fn::classdb_construct_object>(construct2)},
      {"classdb_construct_object3", 7, as<godot::fn::classdb_construct_object>(construct2)},
      {"classdb_get_method_bind", 1, as<godot::fn::classdb_get_method_bind>(getMethodBind)},
      {"object_set_instance", 1, as<godot::fn::object_set_instance>(setInstance)},
      {"object_set_instance_binding", 1, as<godot::fn::object_set_instance_binding>(setBinding)},
      {"object_get_instance_binding", 1, as<godot::fn::object_get_instance_binding>(getBinding)},
      {"object_free_instance_binding", 2, nullptr},
      {"object_destroy", 1, as<godot::fn::object_destroy>(objectDestroy)},
      {"object_method_bind_call", 1, as<godot::fn::object_method_bind_call>(bindCall)},
      {"object_method_bind_ptrcall", 1, as<godot::fn::object_method_bind_ptrcall>(bindPtrcall)},
      {"string_name_new_with_latin1_chars", 2, as<godot::fn::string_name_new_with_latin1_chars>(stringNameLatin1)},
      {"string_new_with_utf8_chars", 1, as<godot::fn::string_new_with_utf8_chars>(stringUtf8)},
      {"string_new_with_latin1_chars_and_len", 1, as<godot::fn::string_new_with_latin1_chars_and_len>(stringLatin1Len)},
      {"string_new_with_utf8_chars_and_len", 1, as<godot::fn::string_new_with_utf8_chars_and_len>(stringUtf8Len)},
      {"string_new_with_utf8_chars_and_len2", 3, as<godot::fn::string_new_with_utf8_chars_and_len2>(stringUtf8Len2)},
      {"string_to_utf8_chars", 1, as<godot::fn::string_to_utf8_chars>(stringToUtf8)},
      {"string_to_latin1_chars", 1, as<godot::fn::string_to_latin1_chars>(stringToLatin1)},
      {"variant_get_ptr_constructor", 1, as<godot::fn::variant_get_ptr_constructor>(ptrConstructor)},
      {"variant_get_ptr_destructor", 1, as<godot::fn::variant_get_ptr_destructor>(ptrDestructor)},
      {"variant_get_ptr_builtin_method", 1, as<godot::fn::variant_get_ptr_builtin_method>(builtinMethod)},
      {"get_variant_from_type_constructor", 1, as<godot::fn::get_variant_from_type_constructor>(variantFromType)},
      {"get_variant_to_type_constructor", 1, as<godot::fn::get_variant_to_type_constructor>(variantToType)},
      {"variant_destroy", 1, as<godot::fn::variant_destroy>(variantDestroy)},
      {"variant_new_nil", 1, as<godot::fn::variant_new_nil>(variantNewNil)},
      {"variant_new_copy", 1, as<godot::fn::variant_new_copy>(variantNewCopy)},
      {"variant_get_type", 1, as<godot::fn::variant_get_type>(variantGetType)},
      {"dictionary_operator_index", 1, as<godot::fn::dictionary_operator_index>(dictIndex)},
      {"array_operator_index", 1, as<godot::fn::array_operator_index>(arrayIndex)},
      {"editor_help_load_xml_from_utf8_chars_and_len", 3,
       as<godot::fn::editor_help_load_xml_from_utf8_chars_and_len>(editorHelpLoad)},
  };
  return table;
}

godot::InterfaceFunctionPtr getProcAddress(const char* name) {
  // Noted before the lookup, so the list also holds requests that fail.
  g_host->asked.push_back(name);
  for (const auto& e : procTable())
    if (std::strcmp(e.name, name) == 0) {
      // A function newer than the played version, or withheld by the test, is treated like an
      // unknown name: it is recorded as such, reported, and answered with null. For example, a 4.3
      // host does not offer classdb_construct_object2, which starts at 4.4.
      if (g_host->version().minor < e.since || g_host->withheld.count(name)) break;
      if (!e.fn) error(std::string("interface function ") + name + " asked for but not emulated");
      return e.fn;
    }
  g_host->unknown_asked.insert(name);
  error(std::string("non-existent interface function ") + name);
  return nullptr;
}

// The library's callbacks are called through exactly the types it defines them with.
using godot::CallVirtual;
using CreateFn = godot::CreateInstance;
using Create2Fn = godot::CreateInstance2;
using GetVirtualFn = godot::GetVirtual;
using GetVirtual2Fn = godot::GetVirtual2;
using CallFn = godot::MethodCall;
using PtrCallFn = godot::MethodPtrCall;

godot::InitializationLevel levelOf(int32_t level) { return static_cast<godot::InitializationLevel>(level); }

}  // namespace

// ---- Host ---------------------------------------------------------------------------------------

std::string defaultLibraryPath() {
  // The environment comes first, so a run can be pointed at another build without compiling the
  // tests again. The last fallback is relative and depends on the working directory.
  if (const char* env = std::getenv("KELVARIN_LIBRARY")) return env;
#ifdef KELVARIN_LIBRARY_PATH
  return KELVARIN_LIBRARY_PATH;
#else
  return "bin/libkelvarin.linux.template_debug.x86_64.so";
#endif
}

Host::Host(EngineVersion version, std::string library_path)
    : version_(version), library_path_(library_path.empty() ? defaultLibraryPath() : std::move(library_path)),
      impl_(std::make_unique<Impl>()) {
  // The interface functions find their host through globals, so a second host would silently take
  // over the calls meant for the first.
  if (g_host) std::abort();  // one engine per process at a time
  g_host = this;
  g_impl = impl_.get();
  // The thread that makes the host becomes the engine's main thread. Using the host's values from
  // another thread later aborts the process.
  g_main_thread = std::this_thread::get_id();
  impl_->version_text = "Godot Engine v" + version.label() + "." + std::to_string(version.patch) + ".host";
}

Host::~Host() {
  // The library copy stays mapped: job threads of the library may still be finishing.
  g_host = nullptr;
  g_impl = nullptr;
}

// For a library linked into the test program. No copy is loaded, so its static state carries over
// from one host to the next, unlike with load.
bool Host::loadLinked(EntryFunction entry) {
  impl_->entry = reinterpret_cast<EntryFn>(entry);
  return callEntry();
}

bool Host::callEntry() {
  // Cleared first, so that after a reload no level or callback from the earlier call remains if
  // the entry does not fill them in.
  impl_->init = {};
  const godot::Bool ok =
      impl_->entry(getProcAddress, &impl_->library_token, reinterpret_cast<godot::Initialization*>(&impl_->init));
  minimum_level_ = impl_->init.minimum_level;
  return ok == 1;
}

bool Host::load() {
  // A private copy per host, so that every host starts from a freshly loaded library.
  static int serial = 0;
  // The process id and the serial number keep copies of parallel runs and of successive hosts
  // apart. The loader would otherwise recognise the same file and return the library already in
  // memory, with its old state.
  std::string copy = (std::filesystem::temp_directory_path() /
                      ("kelvarin-host-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".so"))
                         .string();
  std::filesystem::copy_file(library_path_, copy, std::filesystem::copy_options::overwrite_existing);
  // Unresolved symbols fail here at once instead of in the middle of a test, and the copy's
  // symbols stay out of the lookup for later libraries.
  impl_->dl = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  // On Linux the mapping outlives the directory entry, so the file can go as soon as it is loaded
  // and no copies pile up.
  std::filesystem::remove(copy);
  if (!impl_->dl) {
    errors.push_back(std::string("dlopen: ") + dlerror());
    return false;
  }
  impl_->entry = reinterpret_cast<EntryFn>(dlsym(impl_->dl, "kelvarin_init"));
  if (!impl_->entry) {
    errors.push_back("no kelvarin_init");
    return false;
  }
  return callEntry();
}

void Host::initialize(int32_t up_to) {
  // Starts at the library's minimum level or just above the last one done, whichever is higher.
  // With a minimum of 2 and nothing done yet it begins at 2, and a repeated call with the same
  // limit does nothing.
  for (int32_t level = std::max(minimum_level_, impl_->initialized_up_to + 1); level <= up_to; ++level) {
    impl_->initializing = level;
    reinterpret_cast<godot::InitializeCallback>(impl_->init.initialize)(impl_->init.userdata, levelOf(level));
    // Reset after the callback, so that help loaded later is not attributed to this level.
    impl_->initializing = -1;
    impl_->initialized_up_to = level;
  }
}

void Host::deinitialize(int32_t level) {
  reinterpret_cast<godot::InitializeCallback>(impl_->init.deinitialize)(impl_->init.userdata, levelOf(level));
  // Steps back below the level, so a following initialize runs it again; reload depends on that.
  if (impl_->initialized_up_to >= level) impl_->initialized_up_to = level - 1;
}

void Host::deinitializeAll() {
  // Goes from the highest level down, the reverse of initialization. The loop has its own counter
  // because deinitialize changes initialized_up_to on the way.
  for (int32_t level = impl_->initialized_up_to; level >= minimum_level_; --level) deinitialize(level);
}

const RegisteredClass* Host::findClass(const std::string& name) const {
  auto it = impl_->classes.find(name);
  return it == impl_->classes.end() ? nullptr : &it->second;
}

const RegisteredMethod* Host::findMethod(const std::string& cls, const std::string& method) const {
  const RegisteredClass* c = findClass(cls);
  if (!c) return nullptr;
  for (const auto& m : c->methods)
    if (m.name == method) return &m;
  return nullptr;
}

// Asks the library to create the object, and the library in turn calls back for the Node and ties
// its instance to it. An unknown class gives null without an error entry.
Object* Host::create(const std::string& cls) {
  auto it = impl_->classes.find(cls);
  if (it == impl_->classes.end()) return nullptr;
  RegisteredClass& c = it->second;
  // From 4.4 on the create callback takes a flag that asks for the post-initialize notification.
  // Calling through the type of the other version would pass the wrong arguments.
  void* object = version_.minor >= 4 ? reinterpret_cast<Create2Fn>(c.create)(c.userdata, 1)
                                     : reinterpret_cast<CreateFn>(c.create)(c.userdata);
  auto* o = static_cast<Object*>(object);
  if (o && !o->instance) errors.push_back("created object has no instance");
  return o;
}

void Host::free(Object* object) { destroyObject(object); }

// Tells whether the library overrides the virtual, without calling it. Names other than the two
// known here are asked with a hash of 0.
bool Host::hasVirtual(Object* object, const std::string& name) {
  RegisteredClass* c = object->extension;
  HName* sn = intern(Value::string(name).s);
  void* storage = sn;
  uint32_t hash = name == "_process" ? 373806689 : name == "_enter_tree" ? 3218959716 : 0;
  CallVirtual fn = version_.minor >= 4 ? reinterpret_cast<GetVirtual2Fn>(c->get_virtual)(c->userdata, &storage, hash)
                                 : reinterpret_cast<GetVirtualFn>(c->get_virtual)(c->userdata, &storage);
  return fn != nullptr;
}

namespace {
// Asks the library again for each call, so the functions found after a reload are the current
// ones. The name is passed as a pointer to a StringName slot, hence the local storage.
CallVirtual lookupVirtual(Host& h, Object* o, const char* name, uint32_t hash) {
  RegisteredClass* c = o->extension;
  void* storage = intern(Value::string(name).s);
  return h.version().minor >= 4 ? reinterpret_cast<GetVirtual2Fn>(c->get_virtual)(c->userdata, &storage, hash)
                                : reinterpret_cast<GetVirtualFn>(c->get_virtual)(c->userdata, &storage);
}
}  // namespace

void Host::enterTree(Object* object) {
  object->notifications.push_back(10);  // NOTIFICATION_ENTER_TREE, then the virtual
  if (CallVirtual fn = lookupVirtual(*this, object, "_enter_tree", 3218959716)) fn(object->instance, nullptr, nullptr);
}

void Host::process(Object* object, double delta) {
  if (CallVirtual fn = lookupVirtual(*this, object, "_process", 373806689)) {
    // Typed calls take a list of pointers to the arguments, so the library reads delta straight
    // from this frame.
    const void* args[] = {&delta};
    fn(object->instance, args, nullptr);
  }
}

void Host::reload(const std::function<void()>& before_recreate) {
  // Must be set before the levels are taken down: it makes unregisterClass detach the objects and
  // keep the class, and lets the same class be registered again.
  impl_->reloading = true;
  impl_->detached.clear();
  deinitializeAll();
  // Calls the same entry in the library that is already loaded. Its callbacks are set anew, but no
  // other copy is mapped, so static state is still there.
  if (!callEntry()) errors.push_back("entry refused on reload");
  initialize();
  // At this point the new classes are registered while the objects have no instance yet, which is
  // the gap a test can look into.
  if (before_recreate) before_recreate();
  for (Object* o : impl_->detached) {
    RegisteredClass* c = o->extension;
    // The engine object stays the same and only its instance is replaced. The class entry was
    // refilled by the registration above, so the new callback and userdata are used.
    o->instance = reinterpret_cast<godot::RecreateInstance>(c->recreate)(c->userdata, o);
    if (!o->instance) errors.push_back("recreate_instance returned no instance");
    o->notifications.push_back(2);  // NOTIFICATION_EXTENSION_RELOADED
  }
  impl_->detached.clear();
  impl_->reloading = false;
}

CallResult Host::call(Object* object, const std::string& method, const std::vector<Value>& args) {
  return call(object, method, args, CallOptions{});
}

// Calls a method through its variant entry, as a script would. The options leave out the instance,
// the return slot or the error struct, to see how the library copes without them.
CallResult Host::call(Object* object, const std::string& method, const std::vector<Value>& args,
                      CallOptions options) {
  CallResult result;
  const RegisteredMethod* m = findMethod(object->cls, method);
  if (!m) {
    errors.push_back("no method " + method);
    return result;
  }
  std::vector<HVariant> values;
  // All values are made before any address is taken, since growing the vector would move them.
  for (const Value& v : args) values.push_back(fromValue(v));
  std::vector<const void*> pointers;
  for (auto& v : values) pointers.push_back(&v);
  HVariant ret;
  vNil(&ret);
  // A byte copy of the untouched return slot. If the slot differs afterwards, the library wrote to
  // it.
  const HVariant pristine = ret;
  abi::CallErr err{0, 0, 0};
  if (options.with_error) err = {0, -7, -7};  // sentinels: the library must not write them on success
  // Runs after the arguments have been made, so counters or failures set up here apply to the
  // library's work and not to the host's own allocations.
  if (options.just_before) options.just_before();
  reinterpret_cast<CallFn>(m->call)(m->userdata, options.null_instance ? nullptr : object->instance,
                                    pointers.empty() ? nullptr : pointers.data(), static_cast<int64_t>(pointers.size()),
                                    options.with_return ? &ret : nullptr,
                                    options.with_error ? reinterpret_cast<godot::CallError*>(&err) : nullptr);
  result.return_written = std::memcmp(&ret, &pristine, sizeof ret) != 0;
  result.value = toValue(ret);
  // The return value belongs to the caller. It has been copied into the result, so its reference
  // is given back here, and a leak seen in the counters comes from elsewhere.
  vDestroy(&ret);
  result.error = err.error;
  result.argument = err.argument;
  result.expected = err.expected;
  // The library only borrows the arguments. Destroying them after the call leaves alive just what
  // it took its own reference to.
  for (auto& v : values) vDestroy(&v);
  return result;
}

// Calls a method through its typed entry: strings arrive as pointers to String slots and integers
// as pointers to int64, with no error struct.
PtrCallResult Host::ptrcall(Object* object, const std::string& method, const std::vector<PtrArg>& args,
                            bool with_return, const std::function<void()>& just_before) {
  PtrCallResult result;
  const RegisteredMethod* m = findMethod(object->cls, method);
  if (!m) {
    errors.push_back("no method " + method);
    return result;
  }
  // Sized in advance so that the addresses put into the pointer list stay valid. The unused twin
  // of each argument stays null or zero, and the clean-up below skips null strings.
  std::vector<HString*> strings(args.size(), nullptr);
  std::vector<int64_t> ints(args.size(), 0);
  std::vector<const void*> pointers;
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k].kind == PtrArg::string) {
      strings[k] = newString(args[k].text);
      pointers.push_back(&strings[k]);
    } else {
      ints[k] = args[k].value;
      pointers.push_back(&ints[k]);
    }
  }
  // Fills the eight bytes with a pattern so that touched can tell a written slot from one left
  // alone, which zeros could not do for a result of 0.
  result.slot.assign(8, 0xAA);
  if (just_before) just_before();
  reinterpret_cast<PtrCallFn>(m->ptrcall)(m->userdata, object->instance, pointers.empty() ? nullptr : pointers.data(),
                                          with_return ? result.slot.data() : nullptr);
  for (HString* s : strings)
    if (s) deleteString(s);
  // An empty slot marks that no return was asked for; asInt then gives 0 and touched gives false.
  if (!with_return) result.slot.clear();
  return result;
}

int64_t PtrCallResult::asInt() const {
  int64_t v = 0;
  // Reads the bytes as they are, so a slot that the library left alone shows up as
  // -6148914691236517206 and not as 0.
  if (slot.size() == 8) std::memcpy(&v, slot.data(), 8);
  return v;
}

bool PtrCallResult::touched() const {
  for (uint8_t b : slot)
    if (b != 0xAA) return true;
  return false;
}

// Runs frames until enough signals have arrived, with 10 ms between them for the library's job
// threads, so 100 attempts wait about a second. The count covers all signals in the list, from any
// object, so earlier ones have to be cleared or included.
bool Host::pumpUntil(Object* object, size_t count, int attempts) {
  for (int k = 0; k < attempts && signals.size() < count; ++k) {
    process(object);
    if (signals.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Decided by the signals and not by the attempts left, so arrival in the last frame still counts
  // as success.
  return signals.size() >= count;
}

void Host::makeString(OwnedString& out, std::u32string text) { out.storage = newString(std::move(text)); }
Host::OwnedString::~OwnedString() {
  // Releasing a string updates the host's counters, which are gone once the host is. A string that
  // outlives its host is therefore left unreleased.
  if (storage && g_host) deleteString(static_cast<HString*>(storage));
}

Value Host::read(const void* variant) { return toValue(*static_cast<const HVariant*>(variant)); }

// Returns a copy, so the list a test holds does not change when the object receives more
// notifications.
std::vector<int64_t> Host::notificationsOf(Object* object) const { return object->notifications; }
int Host::freeInstanceCalls(Object* object) const { return object->free_instance_calls; }
int Host::destroyCount(Object* object) const { return object->destroy_count; }
bool Host::alive(Object* object) const { return object->alive; }
void* Host::instanceOf(Object* object) const { return object->instance; }

}  // namespace kelvarin::host
