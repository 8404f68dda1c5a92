// Small pieces shared by the engine's own source files; not part of its interface.
#pragma once

#include "platform/error.hpp"
#include "platform/secret.hpp"
#include "transport/errors.hpp"

#include <new>

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {
class Engine;
class Handle;
class Did;
class DidDocument;
}  // namespace kelvarin

namespace kelvarin::engine_internal {

// The body of refreshSession and deleteSession, which take no input. The reference server
// refuses a non-empty body for such procedures ("A request body was provided when none was
// expected"), so "{}" would turn every refresh into a 400 refusal and sign the player out.
inline constexpr std::string_view kNoInput = "";

// Every write of the signed-in account while nobody is signed in, checked before and in the pipeline.
inline constexpr std::string_view kAuthenticationRequired = "AuthenticationRequired";
inline constexpr std::string_view kSignInBeforeWriting = "sign in before writing";

// The transport names running out of memory as an error; an engine operation throws it, so that
// it is not reported to the game as a network or discovery failure.
inline void throwIfOutOfMemory(const Error& e) {
  if (e == transport::errors::OutOfMemory) throw std::bad_alloc();
}

// The lookups shared by repository and sign-in identifier resolution, each with resolvers made
// for the one call (routed as engine.identity_test_route says). Errors are the resolvers' names;
// running out of memory throws std::bad_alloc.
Result<std::string> lookupHandle(Engine& engine, const Handle& handle);
Result<DidDocument> lookupDidDocument(Engine& engine, const Did& did, const std::optional<std::string>& plc_url);

}  // namespace kelvarin::engine_internal
