// Small pieces shared by the engine's own source files; not part of its interface.
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "platform/secret.hpp"
#include "protocol/internal/identity/did_document.hpp"
#include "src/engine/outcome.hpp"
#include "transport/errors.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace kelvarin {
class Engine;
class Handle;
class Did;
}  // namespace kelvarin

namespace kelvarin::engine_internal {

// The body of refreshSession and deleteSession, which take no input. The reference server
// refuses a non-empty body for such procedures ("A request body was provided when none was
// expected"), so "{}" would turn every refresh into a 400 refusal and sign the player out.
inline constexpr std::string_view kNoInput = "";

// Every write of the signed-in account while nobody is signed in, checked before and in the pipeline.
inline constexpr std::string_view kAuthenticationRequired = "AuthenticationRequired";
inline constexpr std::string_view kSignInBeforeWriting = "sign in before writing";

// The transport hands back what its steps threw as an error value. An engine operation throws it
// again, so that it is reported as what it was (running out of memory; "InternalError" for
// anything else, by the job) and not as a network or discovery failure.
struct TransportFault : std::runtime_error {
  TransportFault() : std::runtime_error("a transport step failed unexpectedly") {}
};
inline void rethrowCaught(const Error& e) {
  if (e == transport::errors::OutOfMemory) throw std::bad_alloc();
  if (e == io::InternalError) throw TransportFault();
}

// The same for a resolver's or the screen's result.
template <class T>
Result<T> rethrowCaughtIn(Result<T> r) {
  if (!r) rethrowCaught(r.error());
  return r;
}

// The lookups shared by repository and sign-in identifier resolution, each with resolvers made
// for the one call (routed as engine.identityTestRoute() says). Errors are the resolvers' names;
// running out of memory throws std::bad_alloc.
Result<std::string> lookupHandle(Engine& engine, const Handle& handle);
Result<DidDocument> lookupDidDocument(Engine& engine, const Did& did, const std::optional<std::string>& plc_url);

// A resolved DID's document and the PDS endpoint it names, unchanged.
struct ResolvedPds {
  DidDocument document;
  std::string endpoint;
};
// ok 0 (ResolvedPds) or fail 1 (Failure).
using PdsLookup = std::variant<ResolvedPds, Failure>;

// The steps from a resolved DID's text to its PDS: the DID must parse (`malformed_code`
// otherwise), its document must be found and name an atproto_pds service, and that endpoint must
// pass resolvedHostProblem (plain http to loopback only with `loopback`).
PdsLookup lookupPds(Engine& engine, std::string_view did_text, std::string_view malformed_code,
                    const std::optional<std::string>& plc_url, bool loopback);

}  // namespace kelvarin::engine_internal
