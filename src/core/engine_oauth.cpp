// OAuth sessions: refresh and revocation.
#include "src/core/engine.hpp"

#include "platform/base64.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "src/core/failure.hpp"

namespace kelvarin {
namespace {

// The stored DPoP key: base64url without padding of a 32-byte P-256 secret.
bool storedKeyReadable(const Secret& text) {
  Secret raw;
  if (!base64::decodeUrl(text.view(), raw)) return false;
  if (raw.size() != crypto::kSecretKeySize) return false;
  return crypto::Keypair::fromSecretKey(crypto::KeyType::p256, raw.bytes()).has_value();
}

}  // namespace

Engine::RefreshResult Engine::refreshOauth(io::Io&, Session& s) {
  // A key that cannot sign will never refresh: the session is given up.
  if (!s.oauth || !storedKeyReadable(s.oauth->dpop_key)) {
    return RefreshResult::terminal(mkFailure(0, "InvalidSession", "stored DPoP key is unreadable"));
  }
  // The refresh-token grant is not available yet. A refresh that cannot happen now may later,
  // so the session and its stored copy are kept.
  return RefreshResult::transient(mkFailure(0, "InternalError", "operation not available yet"));
}

// Best effort at sign-out, by design: until revocation exists nothing is sent.
void Engine::revokeOauth(io::Io&, const Session&) {}

}  // namespace kelvarin
