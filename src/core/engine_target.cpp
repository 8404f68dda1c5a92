// The repository of a read (own account or another account's DID and PDS), the PLC directory
// setting with its loopback test mode, and the identity lookups both resolutions share.
#include "src/core/engine.hpp"

#include "platform/ascii.hpp"
#include "protocol/internal/identity/did_resolver.hpp"
#include "protocol/internal/identity/handle_resolver.hpp"
#include "protocol/internal/identity/network_safety.hpp"
#include "protocol/internal/syntax/did.hpp"
#include "protocol/internal/syntax/handle.hpp"
#include "src/core/engine_internal.hpp"
#include "src/core/failure.hpp"
#include "transport/client.hpp"
#include "transport/errors.hpp"
#include "transport/user_agent.hpp"

#include <new>

namespace kelvarin {
namespace {

// A directory URL loses its trailing slashes too, since the resolver appends "/" and the DID.
constexpr std::string_view kPlcTrim = " \t\r\n/";
constexpr std::string_view kDidPrefix = "did:";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kMustBeHttps = "resolved PDS endpoint must be https";


// The resolvers report running out of memory as an error name; here it is what it is.
template <class T>
Result<T> throwOnOutOfMemory(Result<T> r) {
  if (!r && r.error() == transport::errors::OutOfMemory) throw std::bad_alloc();
  return r;
}

template <class Resolver>
void route(Resolver& resolver, const Engine::IdentityTestRoute& test_route) {
  resolver.doh_endpoint = test_route.doh_endpoint;
  resolver.transport.dial_routes = test_route.routes;
}

// Another account's PDS is whatever its DID document names, so it is screened like an identity
// host and read only at the address screened (the host itself when it is an address literal).
Result<Engine::Pin> screenForeignPds(Engine& engine, std::string_view endpoint) {
  Client client(engine.io(), user_agent::kAtLibrary);
  std::string_view doh_endpoint = DidResolver::kDefaultDohEndpoint;
  if (engine.identity_test_route) {
    doh_endpoint = engine.identity_test_route->doh_endpoint;
    client.dial_routes = engine.identity_test_route->routes;
  }
  auto checked = throwOnOutOfMemory(network_safety::resolveIdentityUrl(client, doh_endpoint, endpoint));
  if (!checked) return checked.error();
  std::string dial = checked->dial_host ? std::move(*checked->dial_host) : checked->host;
  return Engine::Pin{std::move(dial), std::move(checked->host)};
}

Engine::TargetResult fail(std::string_view code, std::string_view message) {
  return mkFailure(0, code, message);
}

}  // namespace

namespace engine_internal {

Result<std::string> lookupHandle(Engine& engine, const Handle& handle) {
  HandleResolver resolver(engine.io());
  if (engine.identity_test_route) route(resolver, *engine.identity_test_route);
  return throwOnOutOfMemory(resolver.resolve(handle));
}

Result<DidDocument> lookupDidDocument(Engine& engine, const Did& did, const std::optional<std::string>& plc_url) {
  DidResolver resolver(engine.io());
  if (plc_url) resolver.plc_url = *plc_url;
  if (engine.identity_test_route) route(resolver, *engine.identity_test_route);
  return throwOnOutOfMemory(resolver.resolve(did));
}

}  // namespace engine_internal

std::optional<std::string_view> resolvedHostProblem(std::string_view host, bool allow_loopback_http) {
  if (host.starts_with(kHttps)) return std::nullopt;
  if (allow_loopback_http && !hostProblem(host)) return std::nullopt;
  return kMustBeHttps;
}

void Engine::setPlcDirectory(std::string_view url) {
  std::string_view value = ascii::trim(url, kPlcTrim);
  std::optional<std::string> next;
  if (!value.empty()) next.emplace(value);  // may throw before anything changes
  // hostProblem passes https as well, so the scheme is checked first.
  bool loopback = next && next->starts_with(kHttp) && !hostProblem(*next);
  std::lock_guard lock(mutex_);
  plc_url_.swap(next);
  resolve_loopback_http_ = loopback;
}

std::optional<std::string> Engine::plcDirectoryCopy() {
  std::lock_guard lock(mutex_);
  return plc_url_;
}

bool Engine::loopbackTestMode() {
  std::lock_guard lock(mutex_);
  return resolve_loopback_http_;
}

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
    if (!own_did) return fail("InvalidRequest", "repo is required when not signed in");
    return Target{std::move(*own_did), std::nullopt};
  }
  // A DID is compared exactly; only the handle ignores letter case.
  if (own_did && (repo == *own_did || ascii::equalsIgnoreCase(repo, *own_handle))) {
    return Target{std::move(*own_did), std::nullopt};
  }

  std::string did_text;
  if (repo.starts_with(kDidPrefix)) {
    if (!Did::parse(repo)) return fail("InvalidRepo", "malformed DID");
    did_text = repo;
  } else {
    auto handle = Handle::parse(repo);
    if (!handle) return fail("InvalidRepo", "not a valid handle or DID");
    auto answered = engine_internal::lookupHandle(*this, *handle);
    if (!answered) return fail("HandleResolutionFailed", answered.error().name());
    did_text = std::move(*answered);
  }

  auto did = Did::parse(did_text);
  if (!did) return fail("InvalidRepo", "resolved DID is malformed");
  auto document = engine_internal::lookupDidDocument(*this, *did, plc_url);
  if (!document) return fail("DidResolutionFailed", document.error().name());
  auto endpoint = document->pdsEndpoint();
  if (!endpoint) return fail("NoPdsEndpoint", "DID document has no atproto_pds service");
  if (auto problem = resolvedHostProblem(*endpoint, loopback)) return fail("InvalidConfiguration", *problem);
  // In loopback test mode the PDS is a local test server: nothing to screen.
  std::optional<Pin> pin;
  if (!loopback) {
    auto screened = screenForeignPds(*this, *endpoint);
    if (!screened) return fail("NetworkError", screened.error().name());
    pin = std::move(*screened);
  }
  return Target{std::move(did_text), std::string(*endpoint), std::move(pin)};
}

}  // namespace kelvarin
