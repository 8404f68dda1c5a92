// OAuth sessions: refresh and revocation.
#include "src/core/engine.hpp"

#include "src/core/failure.hpp"

namespace kelvarin {

// The refresh-token grant is not available yet; a refresh that cannot happen now may later, so
// the session and its stored copy are kept.
Engine::RefreshResult Engine::refreshOauth(io::Io&, Session&) {
  return RefreshResult::transient(mkFailure(0, "InternalError", "operation not available yet"));
}

// Best effort at sign-out, by design: until revocation exists nothing is sent.
void Engine::revokeOauth(io::Io&, const Session&) {}

}  // namespace kelvarin
