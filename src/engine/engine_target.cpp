// The repository of a read: the signed-in account, or another account's DID and its PDS, screened
// and pinned outside loopback test mode.
#include "src/engine/engine.hpp"

#include "platform/ascii.hpp"
#include "protocol/internal/identity/network_safety.hpp"
#include "protocol/internal/syntax/did.hpp"
#include "protocol/internal/syntax/handle.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"
#include "transport/client.hpp"
#include "transport/user_agent.hpp"

namespace kelvarin {
namespace {

constexpr std::string_view kDidPrefix = "did:";

// Another account's PDS is whatever its DID document names, so it is screened like an identity
// host and read only at the address screened (the host itself when it is an address literal).
Result<Engine::Pin> screenForeignPds(Engine& engine, std::string_view endpoint) {
  Client client(engine.io(), user_agent::kAtLibrary, engine.testDialRoutes());
  auto checked =
      engine_internal::rethrowCaughtIn(network_safety::resolveIdentityUrl(client, engine.dohEndpoint(), endpoint));
  if (!checked) return checked.error();
  std::string dial = checked->dial_host ? std::move(*checked->dial_host) : checked->host;
  return Engine::Pin{std::move(dial), std::move(checked->host)};
}

}  // namespace

Engine::TargetResult Engine::resolveTarget(std::string_view repo_in) {
  std::string_view repo = ascii::trimBlanks(repo_in);
  std::optional<std::string> own_did;
  std::optional<std::string> own_handle;
  std::optional<std::string> plc_url;
  bool loopback = false;
  {
    std::lock_guard lock(mutex_);
    if (session_) {
      own_did.emplace(session_->did);
      own_handle.emplace(session_->handle);
    }
    plc_url = plc_url_;
    loopback = resolve_loopback_http_;
  }

  if (repo.empty()) {
    if (!own_did) return localFailure("InvalidRequest", "repo is required when not signed in");
    return Target{std::move(*own_did), std::nullopt};
  }
  // A DID is compared exactly; only the handle ignores letter case.
  if (own_did && (repo == *own_did || ascii::equalsIgnoreCase(repo, *own_handle))) {
    return Target{std::move(*own_did), std::nullopt};
  }

  std::string did_text;
  if (repo.starts_with(kDidPrefix)) {
    if (!Did::parse(repo)) return localFailure("InvalidRepo", "malformed DID");
    did_text = repo;
  } else {
    auto handle = Handle::parse(repo);
    if (!handle) return localFailure("InvalidRepo", "not a valid handle or DID");
    auto answered = engine_internal::lookupHandle(*this, *handle);
    if (!answered) return localFailure("HandleResolutionFailed", answered.error().name());
    did_text = std::move(*answered);
  }

  auto found = engine_internal::lookupPds(*this, did_text, "InvalidRepo", plc_url, loopback);
  if (auto* failure = std::get_if<Failure>(&found)) return std::move(*failure);
  std::string endpoint = std::move(std::get<engine_internal::ResolvedPds>(found).endpoint);
  // In loopback test mode the PDS is a local test server: nothing to screen.
  std::optional<Pin> pin;
  if (!loopback) {
    auto screened = screenForeignPds(*this, endpoint);
    if (!screened) return localFailure("NetworkError", screened.error().name());
    pin = std::move(*screened);
  }
  return Target{std::move(did_text), std::move(endpoint), std::move(pin)};
}

}  // namespace kelvarin
