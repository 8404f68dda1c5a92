/*
 * Records AtprotoClient in the registry as one class entry: instance callbacks, a method table and
 * the signals. The engine learns of them only when Registry::commit runs for the scene level. From
 * then on it makes and frees nodes through the callbacks, enters methods through the wrappers in
 * the table and asks virtualFor for the overrides. Unregistering calls the engine directly and
 * leaves the registry as it is.
 */
#include "src/node/registration.hpp"

#include "platform/godot/destroy_guard.hpp"
#include "src/node/atproto_client.hpp"
#include "src/node/wrappers.hpp"

#include <new>

namespace kelvarin {
namespace {

// The userdata is the allocator copy that Registry::addClass made for this class. The engine gets
// back the base object, not the node; the callbacks below receive the node itself as their
// instance.
godot::ObjectPtr createInstance(void* userdata, bool notify_postinitialize) {
  AtprotoClient* node = AtprotoClient::create(*static_cast<godot::EngineAllocator*>(userdata));
  if (!node) return nullptr;
  if (notify_postinitialize) godot::notifyPostinitialize(node->base());
  return node->base();
}

void freeInstance(void* userdata, godot::InstancePtr instance) {
  auto* node = static_cast<AtprotoClient*>(instance);
  // The guard is found through the node, so it has to be marked before destroy runs. A node may
  // have no guard.
  godot::DestroyGuard* guard = godot::guardOf(node->base());
  if (guard) guard->engine_started = true;
  AtprotoClient::destroy(node, *static_cast<godot::EngineAllocator*>(userdata));
}

// The engine object already exists here, so the result is the new node instance rather than an
// object.
godot::InstancePtr recreateInstance(void* userdata, godot::ObjectPtr object) {
  return AtprotoClient::recreate(*static_cast<godot::EngineAllocator*>(userdata), object);
}

// No exception may reach the engine: a frame that fails delivers what it could, and pump has
// already turned a failed item into its failure signal.
void processVirtual(godot::InstancePtr instance, const godot::ConstTypePtr* args, godot::TypePtr) noexcept {
  // The first argument of _process points to a double; without an argument array the frame counts
  // as 0 seconds.
  const double delta = args ? *static_cast<const double*>(args[0]) : 0.0;
  try {
    static_cast<AtprotoClient*>(instance)->process(delta);
  } catch (...) {
  }
}

// Under noexcept an escaping exception would end the process, so it is swallowed here and the
// engine is not told.
void enterTreeVirtual(godot::InstancePtr instance, const godot::ConstTypePtr*, godot::TypePtr) noexcept {
  try {
    static_cast<AtprotoClient*>(instance)->enterTree();
  } catch (...) {
  }
}

// Null means the class does not override that virtual: "_ready", for one, gets null. A new
// override needs its own line here.
godot::CallVirtual virtualFor(std::string_view name) {
  if (name == "_process") return processVirtual;
  if (name == "_enter_tree") return enterTreeVirtual;
  return nullptr;
}

// Builds a table row from the member pointer alone, so changing a method's C++ signature changes
// what scripts see. For pump, which takes and returns nothing, the row has 0 arguments, has_result
// false and type nil.
template <auto Method, wrappers::Unexpected kUnexpected = wrappers::Unexpected::silent>
root::MethodEntry method(const char* name) {
  using E = wrappers::Entry<Method, kUnexpected>;
  // Only bool and int64_t have a matching engine type below; another result type needs a line of
  // its own, or it would be declared as nil.
  constexpr bool has_result = !std::is_void_v<typename E::Result>;
  godot::VariantType result = godot::kNil;
  if constexpr (std::is_same_v<typename E::Result, bool>) result = godot::kBool;
  if constexpr (std::is_same_v<typename E::Result, int64_t>) result = godot::kInt;
  return root::MethodEntry{name, E::call, E::ptrcall, E::kArgTypes, static_cast<uint32_t>(E::kArity),
                           has_result, result, nullptr};
}

using C = AtprotoClient;
// Only methods without a result heed this: an unexpected exception then ends in failSignIn instead
// of silence.
constexpr auto kSignIn = wrappers::Unexpected::sign_in_failed;
using godot::kDictionary;
using godot::kInt;
using godot::kString;

// Order and types must match the argument arrays that delivery.cpp emits. The registry keeps only
// a pointer to these tables, so they need static storage.
constexpr root::SignalArgument kAuthenticated[] = {{"session", kDictionary}};
constexpr root::SignalArgument kAuthenticationFailed[] = {{"error", kString}, {"message", kString}};
constexpr root::SignalArgument kOauthUrlReady[] = {{"url", kString}};
constexpr root::SignalArgument kRecordReceived[] = {{"request_id", kInt}, {"result", kDictionary}};
constexpr root::SignalArgument kRequestFailed[] = {{"request_id", kInt}, {"error", kString}, {"message", kString}};

}  // namespace

void registerAtprotoClient(root::Registry& registry) {
  root::ClassEntry& c = registry.addClass(AtprotoClient::kClassName, AtprotoClient::kParentName, godot::kLevelScene);
  c.callbacks.is_exposed = true;
  c.callbacks.is_virtual = false;
  c.callbacks.is_abstract = false;
  c.callbacks.is_runtime = false;
  c.callbacks.create = createInstance;
  c.callbacks.free = freeInstance;
  c.callbacks.recreate = recreateInstance;
  c.callbacks.virtual_for = virtualFor;

  // The array may be local because addMethod copies each row.
  const root::MethodEntry methods[] = {
      method<&C::configure>("configure"),
      method<&C::login, kSignIn>("login"),
      method<&C::logout, kSignIn>("logout"),
      method<&C::restore, kSignIn>("restore"),
      method<&C::isAuthenticated>("is_authenticated"),
      method<&C::hasSecureStorage>("has_secure_storage"),
      method<&C::requestGetRecord>("request_get_record"),
      method<&C::requestListRecords>("request_list_records"),
      method<&C::requestCreateRecord>("request_create_record"),
      method<&C::requestPutRecord>("request_put_record"),
      method<&C::requestDeleteRecord>("request_delete_record"),
      method<&C::requestUploadBlob>("request_upload_blob"),
      method<&C::pump>("pump"),
      method<&C::setPlcDirectory>("set_plc_directory"),
      method<&C::oauthBegin, kSignIn>("oauth_begin"),
      method<&C::oauthComplete, kSignIn>("oauth_complete"),
  };
  for (const root::MethodEntry& m : methods) registry.addMethod(c, m);

  // The last number must equal the length of the table, as the table is passed as a bare pointer.
  registry.addSignal(c, "authenticated", kAuthenticated, 1);
  registry.addSignal(c, "authentication_failed", kAuthenticationFailed, 2);
  registry.addSignal(c, "oauth_url_ready", kOauthUrlReady, 1);
  registry.addSignal(c, "session_expired", nullptr, 0);
  registry.addSignal(c, "logged_out", nullptr, 0);
  registry.addSignal(c, "record_received", kRecordReceived, 2);
  registry.addSignal(c, "request_failed", kRequestFailed, 3);
}

// Has to run before the registry is freed, since the class's userdata lives in its arena.
void unregisterAtprotoClient() {
  godot::api().classdb_unregister_extension_class(godot::library(), godot::name(AtprotoClient::kClassName));
}

}  // namespace kelvarin
