// The library's one engine entry point and its initialization callbacks.
#include "platform/godot/binding.hpp"
#include "platform/godot/destroy_guard.hpp"
#include "src/node/registration.hpp"
#include "src/root/class_reference.hpp"
#include "src/root/registry.hpp"

#include <openssl/crypto.h>

#include <new>

namespace kelvarin::root {
namespace {

// One per loaded library; made by the entry, freed when the scene level goes. Never freed by a
// static destructor: the engine whose memory it holds may be gone by then.
Registry* g_registry = nullptr;

void freeRegistry() {
  delete g_registry;
  g_registry = nullptr;
}

void enter(void*, godot::InitializationLevel level) {
  if (g_registry) g_registry->commit(level);
  // The editor reads an extension's class reference only when the library hands it over.
  if (level == godot::kLevelEditor) godot::loadEditorHelp(classReference());
}

void exit(void*, godot::InitializationLevel level) {
  if (level != godot::kLevelScene) return;  // no module has work at the other levels
  unregisterAtprotoClient();
  godot::releaseGuardPool();
  freeRegistry();
}

}  // namespace
}  // namespace kelvarin::root

extern "C" __attribute__((visibility("default"))) kelvarin::godot::Bool kelvarin_init(
    kelvarin::godot::GetProcAddress get_proc_address, kelvarin::godot::ClassLibraryPtr library,
    kelvarin::godot::Initialization* r_initialization) {
  using namespace kelvarin;
  // Job threads may still be inside OpenSSL when the game exits; OpenSSL's own exit handler would
  // free its state under them. The process frees it anyway.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  if (!r_initialization || !godot::setUp(get_proc_address, library)) return 0;
  root::freeRegistry();
  root::g_registry = new (std::nothrow) root::Registry();
  if (!root::g_registry) godot::outOfMemory();
  registerAtprotoClient(*root::g_registry);
  r_initialization->minimum_initialization_level = godot::kLevelScene;
  r_initialization->userdata = nullptr;
  r_initialization->initialize = root::enter;
  r_initialization->deinitialize = root::exit;
  return 1;
}
