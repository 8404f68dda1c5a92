// The identity lookups that repository resolution and sign-in identifier resolution share.
#include "src/engine/engine.hpp"

#include "protocol/internal/identity/did_resolver.hpp"
#include "protocol/internal/identity/handle_resolver.hpp"
#include "protocol/internal/syntax/did.hpp"
#include "protocol/internal/syntax/handle.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"

namespace kelvarin {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kMustBeHttps = "resolved PDS endpoint must be https";

}  // namespace

std::optional<std::string_view> resolvedHostProblem(std::string_view host, bool allow_loopback_http) {
  if (host.starts_with(kHttps)) return std::nullopt;
  if (allow_loopback_http && !hostProblem(host)) return std::nullopt;
  return kMustBeHttps;
}

namespace engine_internal {

Result<std::string> lookupHandle(Engine& engine, const Handle& handle) {
  HandleResolver resolver(engine.io(), engine.testDialRoutes());
  resolver.doh_endpoint = engine.dohEndpoint();
  return rethrowCaughtIn(resolver.resolve(handle));
}

Result<DidDocument> lookupDidDocument(Engine& engine, const Did& did, const std::optional<std::string>& plc_url) {
  DidResolver resolver(engine.io(), {.dial_routes = engine.testDialRoutes()});
  if (plc_url) resolver.plc_url = *plc_url;
  resolver.doh_endpoint = engine.dohEndpoint();
  return rethrowCaughtIn(resolver.resolve(did));
}

PdsLookup lookupPds(Engine& engine, std::string_view did_text, std::string_view malformed_code,
                    const std::optional<std::string>& plc_url, bool loopback) {
  auto did = Did::parse(did_text);
  if (!did) return localFailure(malformed_code, "resolved DID is malformed");
  auto document = lookupDidDocument(engine, *did, plc_url);
  if (!document) return localFailure("DidResolutionFailed", document.error().name());
  auto endpoint = document->pdsEndpoint();
  if (!endpoint) return localFailure("NoPdsEndpoint", "DID document has no atproto_pds service");
  if (auto problem = resolvedHostProblem(*endpoint, loopback)) return localFailure("InvalidConfiguration", *problem);
  std::string pds(*endpoint);
  return ResolvedPds{std::move(*document), std::move(pds)};
}

}  // namespace engine_internal
}  // namespace kelvarin
