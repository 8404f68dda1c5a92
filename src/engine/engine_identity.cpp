// The OAuth sign-in identifier (a handle or a DID) to the account's DID, handle and PDS. In
// loopback test mode a handle is first asked of the configured PLC directory, so that a local
// test directory can stand in for DNS and well-known files.
#include "src/engine/engine.hpp"

#include "platform/json/reader.hpp"
#include "protocol/internal/syntax/ascii.hpp"
#include "protocol/internal/syntax/did.hpp"
#include "protocol/internal/syntax/handle.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/engine/xrpc.hpp"
#include "transport/client.hpp"
#include "transport/media_types.hpp"

#include <new>

namespace kelvarin {
namespace {

constexpr std::string_view kDidPrefix = "did:";
constexpr std::string_view kResolveHandlePath = "/xrpc/com.atproto.identity.resolveHandle?handle=";
constexpr size_t kMaxDirectoryAnswer = 65536;

}  // namespace

std::optional<std::string> Engine::resolveHandleViaDirectory(std::string_view directory, std::string_view handle) {
  try {
    Client client(io_, xrpc::kUserAgent);
    // The handle passed Handle::parse, so it needs no percent-encoding.
    std::string url(directory);
    url.append(kResolveHandlePath).append(handle);
    // Not screened: the directory is the one the game configured, on loopback in test mode.
    auto fetched = client.fetch({.url = url,
                                 .accept = media_type::kJson,
                                 .max_response_size = kMaxDirectoryAnswer,
                                 .method = Client::Method::GET,
                                 .on_redirect = Client::OnRedirect::refuse});
    if (!fetched || fetched->status != 200) return std::nullopt;
    if (!jsonsafe::within(fetched->body)) return std::nullopt;
    auto root = json::parse(fetched->body);
    if (!root) return std::nullopt;
    const json::Value* did = root->find("did");
    const std::string_view* text = did ? did->getString() : nullptr;
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
  } catch (const std::bad_alloc&) {
    // The directory is only a first try: any failure, memory too, falls back to the resolver.
    return std::nullopt;
  }
}

Engine::IdentityResult Engine::lookupIdentity(std::string_view identifier) {
  std::optional<std::string> plc_url;
  bool loopback = false;
  {
    std::lock_guard lock(mutex_);
    plc_url = plc_url_;
    loopback = resolve_loopback_http_;
  }

  std::string did_text;
  std::string_view handle_hint;
  if (identifier.starts_with(kDidPrefix)) {
    if (!Did::parse(identifier)) return localFailure("InvalidRequest", "malformed DID");
    did_text = identifier;
  } else {
    auto handle = Handle::parse(identifier);
    if (!handle) return localFailure("InvalidRequest", "not a valid handle or DID");
    handle_hint = identifier;
    std::optional<std::string> answered;
    if (loopback && plc_url) answered = resolveHandleViaDirectory(*plc_url, identifier);
    if (!answered) {
      auto resolved = engine_internal::lookupHandle(*this, *handle);
      if (!resolved) return localFailure("HandleResolutionFailed", resolved.error().name());
      answered = std::move(*resolved);
    }
    did_text = std::move(*answered);
  }

  // A malformed directory answer ends here; the handle resolver only answers valid DIDs.
  auto found = engine_internal::lookupPds(*this, did_text, "InvalidRequest", plc_url, loopback);
  if (auto* failure = std::get_if<Failure>(&found)) return std::move(*failure);
  auto& pds = std::get<engine_internal::ResolvedPds>(found);

  std::string_view handle_source = handle_hint;
  if (handle_source.empty()) handle_source = pds.document.handle().value_or(std::string_view{});
  return Identity{std::move(did_text), ascii::toLower(handle_source), std::move(pds.endpoint)};
}

}  // namespace kelvarin
