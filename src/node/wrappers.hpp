// The two engine entry points of each node method: the Variant call (`call`), which checks and
// converts its arguments and reports refusals in the engine's call-error record, and the typed
// call (`ptrcall`), which receives values of the declared types. Both keep no state.
#pragma once

#include "platform/godot/binding.hpp"
#include "src/node/atproto_client.hpp"

#include <cstddef>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kelvarin::wrappers {

template <class A>
struct ArgSlot;

// A text argument: a String the Variant call makes and destroys itself.
template <>
struct ArgSlot<ConstStringPtr> {
  static constexpr godot::VariantType kType = godot::kString;
  godot::OpaqueStorage storage{};
  bool convert(godot::ConstVariantPtr v) {
    const godot::VariantType type = godot::api().variant_get_type(v);
    if (type != godot::kString && type != godot::kStringName) return false;
    godot::variantTo(godot::kString)(&storage, const_cast<void*>(v));
    return true;
  }
  void destroy() { godot::destructorOf(godot::kString)(&storage); }
  ConstStringPtr value() const { return &storage; }
  static ConstStringPtr typed(godot::ConstTypePtr p) { return p; }
};

// An integer argument: int Variants only; a float, bool, nil or numeric text is refused.
template <>
struct ArgSlot<int64_t> {
  static constexpr godot::VariantType kType = godot::kInt;
  int64_t storage = 0;
  bool convert(godot::ConstVariantPtr v) {
    if (godot::api().variant_get_type(v) != godot::kInt) return false;
    godot::variantTo(godot::kInt)(&storage, const_cast<void*>(v));
    return true;
  }
  void destroy() {}
  int64_t value() const { return storage; }
  static int64_t typed(godot::ConstTypePtr p) { return *static_cast<const int64_t*>(p); }
};

template <class R>
void toVariant(godot::VariantPtr out, R result) {
  if constexpr (std::is_same_v<R, bool>) {
    godot::Bool b = result ? 1 : 0;
    godot::variantFrom(godot::kBool)(out, &b);
  } else {
    int64_t id = result;
    godot::variantFrom(godot::kInt)(out, &id);
  }
}

template <class R>
void toTyped(godot::TypePtr out, R result) {
  if constexpr (std::is_same_v<R, bool>) {
    *static_cast<godot::Bool*>(out) = result ? 1 : 0;  // one byte
  } else {
    *static_cast<int64_t*>(out) = result;
  }
}

inline void refuse(godot::CallError* r_error, godot::CallErrorType status) {
  if (!r_error) return;
  r_error->error = status;
  r_error->argument = 0;
  r_error->expected = 0;
}

// What script hears of a method without a result that ended in an exception other than running
// out of memory. Request methods always answer with an id whose request_failed follows; bool
// methods answer false.
enum class Unexpected : uint8_t { silent, sign_in_failed };

template <auto Method, Unexpected kUnexpected = Unexpected::silent>
struct Entry;

template <class R, class... A, R (AtprotoClient::*Method)(A...), Unexpected kUnexpected>
struct Entry<Method, kUnexpected> {
  static constexpr size_t kArity = sizeof...(A);
  using Result = R;
  static constexpr godot::VariantType kArgTypes[kArity + 1] = {ArgSlot<A>::kType..., godot::kNil};

  template <size_t... I>
  static R invoke(AtprotoClient* node, std::tuple<ArgSlot<A>...>& slots, std::index_sequence<I...>) {
    return (node->*Method)(std::get<I>(slots).value()...);
  }

  template <size_t... I>
  static R invokeTyped(AtprotoClient* node, const godot::ConstTypePtr* args, std::index_sequence<I...>) {
    return (node->*Method)(ArgSlot<A>::typed(args[I])...);
  }

  static R unexpected(AtprotoClient* node) {
    if constexpr (std::is_same_v<R, int64_t>) {
      return node->failRequest();
    } else if constexpr (std::is_void_v<R>) {
      if constexpr (kUnexpected == Unexpected::sign_in_failed) node->failSignIn();
    } else {
      return R();
    }
  }

  // Nothing may reach the engine. Running out of memory leaves the operation without effect (no
  // id, no signal); anything else is reported as the method's failure.
  template <class F>
  static R guarded(AtprotoClient* node, F&& f) noexcept {
    try {
      return f();
    } catch (const std::bad_alloc&) {
      return R();
    } catch (...) {
    }
    try {
      return unexpected(node);
    } catch (...) {
      return R();
    }
  }

  static void call(void*, godot::InstancePtr instance, const godot::ConstVariantPtr* args, godot::Int count,
                   godot::VariantPtr r_return, godot::CallError* r_error) {
    if (!args || count < 0) count = 0;
    if (!instance) return refuse(r_error, godot::kCallInstanceIsNull);
    if (static_cast<size_t>(count) < kArity) return refuse(r_error, godot::kCallTooFewArguments);
    // Declared arguments in order; `converted` counts the slots that hold a value to destroy.
    std::tuple<ArgSlot<A>...> slots;
    size_t converted = 0;
    bool ok = true;
    std::apply([&](auto&... slot) { ((ok = ok && slot.convert(args[converted]) && (++converted, true)), ...); },
               slots);
    auto destroyConverted = [&] {
      size_t index = 0;
      std::apply([&](auto&... slot) { ((index++ < converted ? slot.destroy() : void()), ...); }, slots);
    };
    if (!ok) {
      destroyConverted();
      return refuse(r_error, godot::kCallInvalidArgument);
    }
    auto* node = static_cast<AtprotoClient*>(instance);
    if constexpr (std::is_void_v<R>) {
      guarded(node, [&] { invoke(node, slots, std::index_sequence_for<A...>{}); });
      if (r_return) godot::api().variant_new_nil(r_return);
    } else {
      R result = guarded(node, [&] { return invoke(node, slots, std::index_sequence_for<A...>{}); });
      if (r_return) toVariant(r_return, result);  // made before the arguments are released
    }
    destroyConverted();
    if (r_error) r_error->error = godot::kCallOk;
  }

  static void ptrcall(void*, godot::InstancePtr instance, const godot::ConstTypePtr* args, godot::TypePtr r_ret) {
    if (!instance || (kArity > 0 && !args)) return;
    auto* node = static_cast<AtprotoClient*>(instance);
    if constexpr (std::is_void_v<R>) {
      guarded(node, [&] { invokeTyped(node, args, std::index_sequence_for<A...>{}); });
    } else {
      R result = guarded(node, [&] { return invokeTyped(node, args, std::index_sequence_for<A...>{}); });
      if (r_ret) toTyped(r_ret, result);
    }
  }
};

}  // namespace kelvarin::wrappers
