// The DPoP senders of the request pipeline, for OAuth sessions: a proof on every request, and the
// PDS nonce the server hands out kept for the next one.
#include "src/engine/engine.hpp"

#include "src/engine/oauth.hpp"
#include "transport/client.hpp"
#include "transport/media_types.hpp"


namespace kelvarin {
namespace {

constexpr std::string_view kXrpcPath = "/xrpc/";
constexpr std::string_view kInvalidSession = "InvalidSession";
constexpr std::string_view kUnreadableKey = "stored DPoP key is unreadable";

// Names and values both percent-encoded, in the order given; no "?" without parameters.
std::string resourceUrl(std::string_view host, std::string_view nsid, std::span<const XrpcClient::QueryParam> params) {
  std::string url(xrpc::trimSlash(host));
  url.append(kXrpcPath).append(nsid);
  char separator = '?';
  for (const auto& param : params) {
    url.push_back(separator);
    separator = '&';
    url.append(oauth::pctEncode(param.name)).push_back('=');
    url.append(oauth::pctEncode(param.value));
  }
  return url;
}

// One DPoP-bound request on the snapshot `s`: `params` lacks only the key-bound parts.
xrpc::Result sendDpop(Engine& engine, io::Io& io, Session& s, oauth::DpopParams params) {
  // A session of kind oauth always carries its state; one without is as unusable as a bad key.
  if (!s.oauth) return xrpc::transportErr(kInvalidSession, kUnreadableKey);
  auto key = oauth::keypairFromStored(s.oauth->dpop_key.view());
  if (!key) return xrpc::transportErr(kInvalidSession, kUnreadableKey);

  Client client(io, xrpc::kUserAgent);
  params.accept = media_type::kJson;
  params.nonce = s.oauth->pds_nonce;
  params.access_token = s.access_jwt.view();

  auto result = oauth::dpopFetch(client, *key, params);
  if (!result) return xrpc::fromTransport(result.error());
  // Whatever the status: a refusal carries the nonce to use next as well.
  if (result->nonce && *result->nonce != s.oauth->pds_nonce) engine.learnPdsNonce(s, *result->nonce);
  return xrpc::fromAnswer(result->status, std::move(result->body));
}

}  // namespace

xrpc::Result Engine::callDpop(io::Io& io, Session& s, std::string_view nsid,
                              std::span<const XrpcClient::QueryParam> params) {
  std::string url = resourceUrl(s.pds_host, nsid, params);
  return sendDpop(*this, io, s, {.url = url, .method = Client::Method::GET});
}

xrpc::Result Engine::callWriteDpop(io::Io& io, Session& s, std::string_view url, std::string_view payload,
                                   std::string_view content_type) {
  return sendDpop(*this, io, s,
                  {.url = url, .payload = payload, .content_type = content_type, .method = Client::Method::POST});
}

void Engine::learnPdsNonce(Session& s, std::string_view nonce) {
  s.oauth->setNonce(OAuthState::Nonce::pds, nonce);
  // A session replaced meanwhile (refreshed, signed out, signed in again) keeps its own nonce.
  std::lock_guard lock(mutex_);
  if (session_ && session_->oauth && session_->access_jwt.view() == s.access_jwt.view()) {
    session_->oauth->setNonce(OAuthState::Nonce::pds, nonce);
  }
}

}  // namespace kelvarin
