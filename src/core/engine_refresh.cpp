// Token refresh: of one session, and single-flight of the installed one.
#include "src/core/engine.hpp"

#include "src/core/engine_internal.hpp"
#include "src/core/failure.hpp"
#include "src/core/xrpc.hpp"

namespace kelvarin {
namespace {

using engine_internal::kNoInput;

constexpr std::string_view kRefreshSessionNsid = "com.atproto.server.refreshSession";

// 400 and 401 are the server refusing this refresh token for good; anything else may pass.
bool isRefusal(uint16_t status) { return status == 400 || status == 401; }

}  // namespace

bool Engine::isRefreshable(const xrpc::ApiError& e) {
  return e.isExpiredToken() || e.code == "InvalidToken" || e.code == "invalid_token";
}

Engine::RefreshResult Engine::refreshSession(io::Io& io, Session& s) {
  if (s.kind == session::Kind::oauth) return refreshOauth(io, s);
  xrpc::Request request;
  request.host = s.pds_host;
  request.nsid = kRefreshSessionNsid;
  request.body = kNoInput;
  request.bearer = s.refresh_jwt.view();
  request.method = xrpc::Method::procedure;
  xrpc::Result result = xrpc::call(io, request);
  if (auto* e = std::get_if<xrpc::ApiError>(&result)) {
    Failure f = mkFailure(e->status, e->code, e->message);
    return isRefusal(e->status) ? RefreshResult::terminal(std::move(f))
                                : RefreshResult::transient(std::move(f));
  }
  std::string& answer = std::get<std::string>(result);
  ZeroOnExit wipe{answer};  // both tokens
  auto fresh = session::fromResponse(answer, s.pds_host);
  if (!fresh) {
    return RefreshResult::transient(
        mkFailure(0, "InvalidResponse", "refreshSession returned an unexpected body"));
  }
  s = std::move(*fresh);  // the old tokens are zeroed as they are replaced
  return RefreshResult::ok();
}

Engine::RefreshResult Engine::refreshShared(io::Io& io, std::string_view stale_access_jwt) {
  // Held across the request: callers that found the same stale token wait here, then see that
  // it has been replaced and send nothing.
  std::lock_guard refresh(refresh_mutex_);
  std::optional<Session> cur;
  {
    std::lock_guard lock(mutex_);
    if (!session_) {
      return RefreshResult::terminal(mkFailure(401, "AuthenticationRequired", "not signed in"));
    }
    if (session_->access_jwt.view() != stale_access_jwt) return RefreshResult::ok();
    cur.emplace(session_->clone());
  }

  RefreshResult r = refreshSession(io, *cur);

  // A sign-in or sign-out may have happened while the request ran: only the session that was
  // refreshed is replaced or removed.
  std::optional<Session> released;
  {
    std::lock_guard lock(mutex_);
    bool same = session_ && session_->access_jwt.view() == stale_access_jwt;
    if (r.kind == RefreshResult::Kind::ok && same) {
      persist(*cur);  // the store lock is taken inside the engine lock, in order
      released.swap(session_);
      session_.swap(cur);
    } else if (r.kind == RefreshResult::Kind::terminal && same) {
      released.swap(session_);
      discardStored(released->did);
    }
  }
  return r;
}

}  // namespace kelvarin
