// Token refresh: of one session, and single-flight of the installed one.
#include "src/engine/engine.hpp"

#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"
#include "src/engine/xrpc.hpp"

namespace kelvarin {
namespace {

using engine_internal::kNoInput;

constexpr std::string_view kRefreshSessionNsid = "com.atproto.server.refreshSession";

}  // namespace

Engine::RefreshResult Engine::RefreshResult::refused(Failure f) {
  bool for_good = f.status == 400 || f.status == 401;
  return for_good ? terminal(std::move(f)) : transient(std::move(f));
}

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
    return RefreshResult::refused(mkFailure(e->status, e->code, e->message));
  }
  std::string& answer = std::get<std::string>(result);
  ZeroOnExit wipe{answer};  // both tokens
  auto fresh = session::fromResponse(answer, s.pds_host);
  if (!fresh) {
    return RefreshResult::transient(
        mkFailure(0, "InvalidResponse", "refreshSession returned an unexpected body"));
  }
  // A session of another account would be installed in place of this one and sent the requests
  // built for it; the server may answer properly later.
  if (fresh->did != s.did) {
    return RefreshResult::transient(
        mkFailure(0, "InvalidResponse", "refreshSession returned a session of another account"));
  }
  s = std::move(*fresh);  // the old tokens are zeroed as they are replaced
  return RefreshResult::ok();
}

Engine::RefreshResult Engine::refreshShared(io::Io& io, std::string_view stale_access_jwt) {
  const uint64_t ticket = flights().done.load();
  // Held across the request: callers that found the same stale token wait here, then share what
  // the refresh ended in and send nothing.
  std::lock_guard refresh(flights().refresh_mutex);
  std::optional<Session> cur;
  uint64_t generation = 0;
  bool installed = false;
  {
    std::lock_guard lock(mutex_);
    installed = session_.has_value();
    if (installed && session_->access_jwt.view() == stale_access_jwt) cur.emplace(session_->clone());
    generation = generation_;
  }
  // Another session installed meanwhile (refreshed or signed in): the caller sends again with it.
  if (installed && !cur) return RefreshResult::ok();
  std::optional<Session> successor;
  // Named by the refresh token it would send; a session gone meanwhile only by its access token.
  std::optional<RefreshResult> shared =
      cur ? sharedFlight(ticket, cur->pds_host, {}, cur->refresh_jwt.view(), successor)
          : sharedFlight(ticket, {}, stale_access_jwt, {}, successor);
  if (!cur) {
    if (shared) return std::move(*shared);
    return RefreshResult::terminal(mkFailure(401, "AuthenticationRequired", "not signed in"));
  }
  RefreshResult r;
  if (shared) {
    r = std::move(*shared);
    // Ended ok but the refreshed session was not installed: it is this caller's to install.
    if (r.isOk()) {
      if (!successor) return r;
      cur.swap(successor);
    }
  } else {
    Flight flight{cur->pds_host, cur->access_jwt.clone(), cur->refresh_jwt.clone(), {}, std::nullopt};
    r = refreshSession(io, *cur);
    recordFlight(std::move(flight), r, r.isOk() ? &*cur : nullptr);
  }

  // A sign-in or sign-out may have happened while the request ran: only the session that was
  // refreshed is replaced or removed, and the store is written only for it.
  std::optional<Session> released;
  {
    std::lock_guard commit(commit_mutex_);
    bool same = false;
    {
      std::lock_guard lock(mutex_);
      same = session_ && generation_ == generation;
    }
    if (same && r.kind == RefreshResult::Kind::ok) {
      persist(*cur);
      std::lock_guard lock(mutex_);
      released.swap(session_);
      session_.swap(cur);
      ++generation_;
    } else if (same && r.kind == RefreshResult::Kind::terminal) {
      {
        std::lock_guard lock(mutex_);
        released.swap(session_);
        ++generation_;
      }
      (void)discardStored(released->did);
    }
  }
  return r;
}

Engine::Flights& Engine::flights() {
  static Flights f;
  return f;
}

std::optional<Engine::RefreshResult> Engine::sharedFlight(uint64_t ticket, std::string_view pds_host,
                                                          std::string_view access_jwt, std::string_view refresh_jwt,
                                                          std::optional<Session>& successor) {
  const std::optional<Flight>& last = flights().last;
  if (!last) return std::nullopt;
  // The caller names its session by one token or the other, and by its PDS when it has one.
  std::string_view mine = access_jwt.empty() ? refresh_jwt : access_jwt;
  std::string_view theirs = access_jwt.empty() ? last->refresh_jwt.view() : last->access_jwt.view();
  if (mine.empty() || mine != theirs) return std::nullopt;
  if (!pds_host.empty() && pds_host != last->pds_host) return std::nullopt;
  // A token the server has answered for is spent, whoever asks; after a failure that may pass,
  // only the callers that queued behind it take it, a later one tries again.
  const bool queued = flights().done.load() != ticket;
  const bool spent = last->result.kind != RefreshResult::Kind::transient && !pds_host.empty();
  if (!spent && !queued) return std::nullopt;
  if (last->result.isOk() && last->successor) successor.emplace(last->successor->clone());
  return last->result;
}

void Engine::recordFlight(Flight flight, const RefreshResult& r, const Session* successor) {
  flight.result = r;
  if (successor != nullptr) flight.successor.emplace(successor->clone());
  flights().last.emplace(std::move(flight));
  flights().done.fetch_add(1);
}

}  // namespace kelvarin
