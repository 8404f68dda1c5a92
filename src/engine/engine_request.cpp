// The authenticated request pipeline: every record and blob request of the engine goes through
// write or read, which send on a private snapshot of the session, refresh it when it is due or
// the server refuses its token, and send at most once more.
#include "src/engine/engine.hpp"

#include "platform/secret.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"
#include "transport/client.hpp"

#include <array>
#include <cstring>
#include <new>

namespace kelvarin {
namespace {

// Pass 0 may refresh; pass 1, the one resend after a refresh, never does.
constexpr uint8_t kLastPass = 1;
constexpr size_t kMaxWriteResponseSize = 262144;
constexpr std::string_view kBearerScheme = "Bearer ";
// Holds "Bearer " and the longest token xrpc::kMaxBearerBytes lets through.
constexpr size_t kBearerBufferSize = 2048;
static_assert(kBearerScheme.size() + xrpc::kMaxBearerBytes <= kBearerBufferSize);

constexpr std::string_view kXrpcPath = "/xrpc/";
constexpr std::string_view kInvalidConfiguration = "InvalidConfiguration";
constexpr std::string_view kInvalidRequest = "InvalidRequest";
constexpr std::string_view kBearerTooLong = "bearer token too long";

std::string xrpcUrl(std::string_view host, std::string_view nsid) {
  std::string_view base = xrpc::trimSlash(host);
  std::string url;
  url.reserve(base.size() + kXrpcPath.size() + nsid.size());
  url.append(base).append(kXrpcPath).append(nsid);
  return url;
}

// "Bearer <token>" on the stack, zeroed when it goes out of scope. The caller has checked that the
// token is at most xrpc::kMaxBearerBytes long.
class BearerValue {
 public:
  explicit BearerValue(std::string_view token) {
    std::memcpy(buffer_.data(), kBearerScheme.data(), kBearerScheme.size());
    std::memcpy(buffer_.data() + kBearerScheme.size(), token.data(), token.size());
    size_ = kBearerScheme.size() + token.size();
  }
  BearerValue(const BearerValue&) = delete;
  BearerValue& operator=(const BearerValue&) = delete;
  ~BearerValue() { secureZero(buffer_.data(), buffer_.size()); }
  std::string_view view() const { return {buffer_.data(), size_}; }

 private:
  std::array<char, kBearerBufferSize> buffer_{};
  size_t size_ = 0;
};

// What a refresh means for the request: nothing to answer yet (send again), or its answer.
std::optional<Outcome> afterRefresh(Engine::RefreshResult r) {
  switch (r.kind) {
    case Engine::RefreshResult::Kind::ok: return std::nullopt;
    case Engine::RefreshResult::Kind::terminal: return outcome::SessionExpired{};
    case Engine::RefreshResult::Kind::transient: return outcome::RequestFailed{std::move(r.failure)};
  }
  return std::nullopt;
}

Outcome answerOf(xrpc::Result r) {
  if (auto* body = std::get_if<std::string>(&r)) return outcome::Record{std::move(*body)};
  auto& e = std::get<xrpc::ApiError>(r);
  return outcome::RequestFailed{Failure{std::move(e.code), std::move(e.message), e.status}};
}

}  // namespace

Outcome Engine::write(std::string_view nsid, std::string_view payload, std::string_view content_type) {
  io::Io& io = io_;
  for (uint8_t pass = 0;; ++pass) {
    std::optional<Session> snapshot;
    {
      std::lock_guard lock(mutex_);
      if (session_) snapshot.emplace(session_->clone());
    }
    if (!snapshot) return reqFail(0, engine_internal::kAuthenticationRequired, engine_internal::kSignInBeforeWriting);
    // The session keeps the host it signed in with; the configured host plays no part here.
    if (auto problem = hostProblem(snapshot->pds_host)) return reqFail(0, kInvalidConfiguration, *problem);

    if (pass == 0 && snapshot->needsRefresh(nowS(io), kRefreshSkewS)) {
      if (auto answer = afterRefresh(refreshShared(io, snapshot->access_jwt.view()))) return std::move(*answer);
      continue;
    }

    std::string url = xrpcUrl(snapshot->pds_host, nsid);
    xrpc::Result result = callWrite(io, *snapshot, url, payload, content_type);
    auto* e = std::get_if<xrpc::ApiError>(&result);
    if (e && pass < kLastPass && isRefreshable(*e)) {
      if (auto answer = afterRefresh(refreshShared(io, snapshot->access_jwt.view()))) return std::move(*answer);
      continue;
    }
    return answerOf(std::move(result));
  }
}

Outcome Engine::read(std::string_view nsid, const Target& target, std::span<const XrpcClient::QueryParam> params,
                     size_t max_answer) {
  io::Io& io = io_;
  // Another account: its PDS, screened by repository resolution and dialled at the address
  // screened, without credentials; nothing to refresh, so nothing is resent.
  if (target.foreign_host) {
    xrpc::Request request;
    request.host = *target.foreign_host;
    request.nsid = nsid;
    request.params = params;
    request.max_response_size = max_answer;
    if (target.foreign_pin) {
      request.pin = Client::ResolvedConnection{target.foreign_pin->dial_host, target.foreign_pin->logical_host};
    }
    request.dial_routes = testDialRoutes();
    return answerOf(xrpc::call(io, request));
  }

  for (uint8_t pass = 0;; ++pass) {
    std::optional<Session> snapshot;
    std::string host;
    {
      std::lock_guard lock(mutex_);
      if (session_) snapshot.emplace(session_->clone());
      host = snapshot ? snapshot->pds_host : pds_host_;
    }
    if (auto problem = hostProblem(host)) return reqFail(0, kInvalidConfiguration, *problem);

    // Signed out (also when the session went between resolution and now): the configured host,
    // without credentials.
    if (!snapshot) {
      xrpc::Request request;
      request.host = host;
      request.nsid = nsid;
      request.params = params;
      request.max_response_size = max_answer;
      return answerOf(xrpc::call(io, request));
    }

    if (pass == 0 && snapshot->needsRefresh(nowS(io), kRefreshSkewS)) {
      if (auto answer = afterRefresh(refreshShared(io, snapshot->access_jwt.view()))) return std::move(*answer);
      continue;
    }

    xrpc::Result result = callResource(io, *snapshot, nsid, params, max_answer);
    auto* e = std::get_if<xrpc::ApiError>(&result);
    if (e && pass < kLastPass && isRefreshable(*e)) {
      if (auto answer = afterRefresh(refreshShared(io, snapshot->access_jwt.view()))) return std::move(*answer);
      continue;
    }
    return answerOf(std::move(result));
  }
}

xrpc::Result Engine::callResource(io::Io& io, Session& s, std::string_view nsid,
                                  std::span<const XrpcClient::QueryParam> params, size_t max_answer) {
  if (s.kind == session::Kind::oauth) return callDpop(io, s, nsid, params);
  xrpc::Request request;
  request.host = s.pds_host;
  request.nsid = nsid;
  request.params = params;
  request.bearer = s.access_jwt.view();
  request.max_response_size = max_answer;
  return xrpc::call(io, request);
}

xrpc::Result Engine::callWrite(io::Io& io, Session& s, std::string_view url, std::string_view payload,
                               std::string_view content_type) {
  if (s.kind == session::Kind::oauth) return callWriteDpop(io, s, url, payload, content_type);

  Client client(io, xrpc::kUserAgent);
  if (s.access_jwt.size() > xrpc::kMaxBearerBytes) return xrpc::transportErr(kInvalidRequest, kBearerTooLong);
  BearerValue authorization(s.access_jwt.view());

  Client::FetchOptions options;
  options.method = Client::Method::POST;
  options.url = url;
  options.payload = payload;
  options.content_type = content_type;
  options.authorization = authorization.view();
  options.max_response_size = kMaxWriteResponseSize;
  options.on_redirect = Client::OnRedirect::refuse;

  auto response = client.fetch(options);
  if (!response) return xrpc::fromTransport(response.error());
  return xrpc::fromAnswer(response->status, std::move(response->body));
}

}  // namespace kelvarin
