// A test host that plays the engine's side of the extension interface: it loads the built
// library the way the engine does, emulates one engine version (4.2, 4.3, 4.4 or 4.7), keeps its
// own class database, objects, Strings (UTF-32), interned StringNames, 24-byte Variants, Arrays and
// ordered Dictionaries, and records everything the tests look at. One Host at a time per process.
#pragma once

#include "tests/host/value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvarin::host {

struct EngineVersion {
  uint32_t major = 4, minor = 2, patch = 0;
  std::string label() const { return std::to_string(major) + "." + std::to_string(minor); }
};

struct Object;  // an engine object of the host

struct Signal {
  Object* object;
  std::string name;
  std::vector<Value> args;
};

struct RegisteredMethod {
  std::string name;
  void* userdata = nullptr;
  void* call = nullptr;
  void* ptrcall = nullptr;
  uint32_t flags = 0;
  bool has_return = false;
  Type return_type = Type::nil;
  std::string return_name;
  uint32_t return_usage = 0;
  std::vector<Type> argument_types;
  std::vector<std::string> argument_names;
  std::vector<uint32_t> argument_usages;
  std::vector<int32_t> argument_metadata;
  uint32_t default_argument_count = 0;
};

struct RegisteredSignal {
  std::string name;
  std::vector<std::pair<std::string, Type>> arguments;
  std::vector<uint32_t> usages;
};

struct RegisteredClass {
  std::string name;
  std::string parent;
  std::string registered_with;  // the registration function's name
  bool is_virtual = false, is_abstract = false, is_exposed = false, is_runtime = false;
  bool has_icon = false;
  void* userdata = nullptr;
  void* create = nullptr;    // CreateInstance (4.2, 4.3) or CreateInstance2 (4.4+)
  void* free = nullptr;
  void* recreate = nullptr;
  void* get_virtual = nullptr;  // GetVirtual (4.2, 4.3) or GetVirtual2 (4.4+)
  bool other_callbacks_set = false;
  std::vector<RegisteredMethod> methods;
  std::vector<RegisteredSignal> signals;
};

// An argument of a typed call.
struct PtrArg {
  enum Kind { string, integer } kind = string;
  std::u32string text;
  int64_t value = 0;
  static PtrArg str(std::string_view utf8) { return {string, Value::string(utf8).s, 0}; }
  static PtrArg str32(std::u32string text) { return {string, std::move(text), 0}; }
  static PtrArg integer_(int64_t v) { return {integer, {}, v}; }
};

struct CallResult {
  Value value;            // r_return after the call
  int32_t error = 0;      // r_error as written (or as pre-set when the library left it)
  int32_t argument = 0;
  int32_t expected = 0;
  bool return_written = false;  // r_return no longer the engine's pre-made nil
};

struct PtrCallResult {
  std::vector<uint8_t> slot;  // the result slot's bytes after the call (pre-filled with 0xAA)
  int64_t asInt() const;
  bool touched() const;
};

struct Counters {
  int64_t strings_made = 0;
  int64_t strings_destroyed_by_destructor = 0;  // the String destructor of variant_get_ptr_destructor
  int64_t strings_from_variant = 0;             // the Variant-to-String constructor
  int64_t string_live = 0;
  int64_t engine_blocks_live = 0;  // mem_alloc minus mem_free
  int64_t static_string_names = 0;
  int64_t objects_live = 0;
};

class Host {
 public:
  explicit Host(EngineVersion version, std::string library_path = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // dlopens a private copy of the library and calls kelvarin_init; returns its result.
  bool load();
  // The same with an entry linked into the test itself.
  using EntryFunction = void*;
  bool loadLinked(EntryFunction entry);
  // Calls the library's initialize callback from its minimum level up to `up_to`.
  void initialize(int32_t up_to = 3);
  void deinitialize(int32_t level);  // one level
  void deinitializeAll();            // editor, then scene (what was initialized)
  int32_t minimumLevel() const { return minimum_level_; }

  const RegisteredClass* findClass(const std::string& name) const;
  const RegisteredMethod* findMethod(const std::string& cls, const std::string& method) const;

  // ClassDB::instantiate: the class's create callback (with the post-initialize flag on 4.4+).
  Object* create(const std::string& cls = "AtprotoClient");
  // Frees an object as script's free() does (the engine deletes it).
  void free(Object* object);
  // The two virtuals, looked up the way the version does.
  bool hasVirtual(Object* object, const std::string& name);
  void enterTree(Object* object);
  void process(Object* object, double delta = 1.0 / 60);
  // The engine's reload of the library while objects exist; `before_recreate` runs once the
  // library has registered again, right before the objects get their new instances.
  void reload(const std::function<void()>& before_recreate = {});

  // Variant call through call_func.
  struct CallOptions {
    bool with_error = true;
    bool with_return = true;
    bool null_instance = false;
    std::function<void()> just_before;  // runs once the arguments are made, right before the call
  };
  CallResult call(Object* object, const std::string& method, const std::vector<Value>& args,
                  CallOptions options);
  CallResult call(Object* object, const std::string& method, const std::vector<Value>& args = {});
  // Typed call through ptrcall_func; `with_return` false passes no result slot.
  PtrCallResult ptrcall(Object* object, const std::string& method, const std::vector<PtrArg>& args,
                        bool with_return = true, const std::function<void()>& just_before = {});

  // Signals, in emission order.
  std::vector<Signal> signals;
  // Runs inside every emission, after it was recorded (a script's handler).
  std::function<void(const Signal&)> on_signal;
  // False records each signal's name only, as an engine with no handler connected pays nothing
  // for the payload (benchmarks measure the library, not the host's copies).
  bool record_arguments = true;
  // Pumps until `count` signals are recorded or `attempts` pumps (10 ms apart) have passed.
  bool pumpUntil(Object* object, size_t count, int attempts = 1000);

  // The interface function named here throws std::runtime_error at its next call (and only
  // then): a stand-in for a fault inside the library, to reach the library's own boundaries.
  std::string throw_once_in;

  Counters counters;
  // How many more mem_alloc calls succeed; negative: all of them.
  int64_t mem_alloc_budget = -1;
  std::vector<std::string> errors;          // what a real engine would print as an error
  std::vector<std::string> asked;           // every name passed to get_proc_address
  std::set<std::string> unknown_asked;      // names the emulated version lacks
  std::set<std::string> withheld;           // names answered as unknown although the version has them
  // Every class reference handed to the editor's help (4.3+), with the level then initializing.
  struct EditorHelp {
    std::string xml;
    int32_t level;
  };
  std::vector<EditorHelp> editor_help;
  EngineVersion version() const { return version_; }

  // An engine String the test owns (8 bytes of storage), for calling the library directly.
  struct OwnedString {
    void* storage = nullptr;
    OwnedString() = default;
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;
    ~OwnedString();
    const void* ptr() const { return &storage; }
  };
  static void makeString(OwnedString& out, std::u32string text);

  // What an engine Variant made by the library holds, as a deep copy.
  static Value read(const void* variant);

  // Per-object facts.
  std::vector<int64_t> notificationsOf(Object* object) const;
  int freeInstanceCalls(Object* object) const;
  int destroyCount(Object* object) const;
  bool alive(Object* object) const;
  void* instanceOf(Object* object) const;

  // Implementation state, reached from the C functions handed to the library.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  bool callEntry();
  EngineVersion version_;
  std::string library_path_;
  int32_t minimum_level_ = 0;
  std::unique_ptr<Impl> impl_;
};

// Where the tests find the built library.
std::string defaultLibraryPath();

}  // namespace kelvarin::host
