// The engine's Object methods the library calls (notification, emit_signal), their binds looked
// up by name and hash on first use.
#include "platform/godot/binding.hpp"

#include "platform/godot/binding_internal.hpp"

namespace kelvarin::godot {
namespace {

MethodBindPtr g_emit_signal = nullptr;
MethodBindPtr g_notification = nullptr;

MethodBindPtr objectMethod(MethodBindPtr& cached, const char* method, Int hash) {
  if (!cached) cached = api().classdb_get_method_bind(name("Object"), name(method), hash);
  return cached;
}

}  // namespace

void forgetObjectMethods() { g_emit_signal = g_notification = nullptr; }

void notifyPostinitialize(ObjectPtr object) {
  MethodBindPtr bind = objectMethod(g_notification, "notification", kHashNotification);
  if (!bind) return;
  Int what = kNotificationPostinitialize;
  Bool reversed = 0;
  const ConstTypePtr args[] = {&what, &reversed};
  api().object_method_bind_ptrcall(bind, object, args, nullptr);
}

void emitSignal(ObjectPtr object, ConstStringNamePtr signal, const ConstVariantPtr* args, Int count) {
  MethodBindPtr bind = objectMethod(g_emit_signal, "emit_signal", kHashEmitSignal);
  if (!bind) return;
  constexpr Int kMaxArgs = 4;
  if (count > kMaxArgs - 1) return;
  VariantStorage signal_variant;
  variantFrom(kStringName)(&signal_variant, const_cast<void*>(signal));
  ConstVariantPtr all[kMaxArgs] = {&signal_variant};
  for (Int i = 0; i < count; ++i) all[i + 1] = args[i];
  VariantStorage result;
  CallError error{};
  api().object_method_bind_call(bind, object, all, count + 1, &result, &error);
  api().variant_destroy(&result);  // the engine's Error code: a failed emission is ignored
  api().variant_destroy(&signal_variant);
}

}  // namespace kelvarin::godot
