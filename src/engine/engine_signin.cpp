// Password sign-in, restore of the stored session and sign-out.
#include "src/engine/engine.hpp"

#include "platform/json/writer.hpp"
#include "platform/log.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"
#include "src/engine/xrpc.hpp"

namespace kelvarin {
namespace {

using engine_internal::kNoInput;

constexpr std::string_view kCreateSession = "com.atproto.server.createSession";
constexpr std::string_view kDeleteSession = "com.atproto.server.deleteSession";

Secret loginBody(std::string_view identifier, std::string_view password) {
  Secret body;
  json::Writer<Secret>(body)
      .beginObject()
      .member("identifier", identifier)
      .member("password", password)
      .endObject();
  return body;
}

}  // namespace

Outcome Engine::login(std::string_view identifier, std::string_view password) {
  std::string host = hostCopy();
  if (auto problem = hostProblem(host)) return authFail(0, "InvalidConfiguration", *problem);
  // Neither is trimmed: a password of blanks is the player's to send.
  if (identifier.empty() || password.empty()) {
    return authFail(0, "InvalidRequest", "identifier and password are required");
  }
  Secret body = loginBody(identifier, password);
  xrpc::Request request;
  request.host = host;
  request.nsid = kCreateSession;
  request.body = body.view();
  request.method = xrpc::Method::procedure;
  xrpc::Result result = xrpc::call(io_, request);
  if (auto* e = std::get_if<xrpc::ApiError>(&result)) return authFail(e->status, e->code, e->message);
  std::string& answer = std::get<std::string>(result);
  ZeroOnExit wipe{answer};  // both tokens
  auto s = session::fromResponse(answer, host);
  if (!s) return authFail(0, "InvalidResponse", "createSession returned an unexpected body");
  return adopt(std::move(*s));
}

Outcome Engine::restore() {
  constexpr std::string_view kNoStoredSession = "NoStoredSession";
  const uint64_t ticket = flights().done.load();
  // From the first read of the store to the install: a restore beside another restore or a
  // refresh reads what that one stored, and never sends a refresh token a second time.
  std::lock_guard refresh(flights().refresh_mutex);
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  std::optional<Secret> did = store_.load(kActiveAccount);
  if (!did) return authFail(0, kNoStoredSession, "no stored session");
  std::optional<Secret> json = store_.load(did->view());
  if (!json) return authFail(0, kNoStoredSession, "no stored session");
  std::string host = hostCopy();
  // A stored session without "pdsHost" takes the configured host.
  auto s = session::fromJson(json->view(), host);
  // A damaged entry is left where it is: it may still be recoverable by hand.
  if (!s) return authFail(0, kNoStoredSession, "stored session is corrupt");
  if (s->needsRefresh(nowS(io_), kRefreshSkewS)) {
    RefreshResult r;
    std::optional<Session> successor;
    if (auto shared = sharedFlight(ticket, s->pds_host, {}, s->refresh_jwt.view(), successor)) {
      r = std::move(*shared);
      if (successor) *s = std::move(*successor);
    } else {
      // Not installed yet, so no other thread can reach it.
      Flight flight{s->pds_host, s->access_jwt.clone(), s->refresh_jwt.clone(), {}, std::nullopt};
      r = refreshSession(io_, *s);
      recordFlight(std::move(flight), r, r.isOk() ? &*s : nullptr);
    }
    if (r.kind == RefreshResult::Kind::terminal) {
      std::lock_guard commit(commit_mutex_);
      bool unchanged = false;
      {
        std::lock_guard lock(mutex_);
        unchanged = generation_ == generation;
      }
      // A sign-in meanwhile has stored its own session: that one stays.
      if (unchanged) (void)discardStored(did->view());
      return outcome::AuthFailed{std::move(r.failure)};
    }
    // A transient failure keeps the stored session for a later try.
    if (r.kind == RefreshResult::Kind::transient) return outcome::AuthFailed{std::move(r.failure)};
  }
  return adopt(std::move(*s));
}

Outcome Engine::logout() {
  std::optional<Session> s;
  std::optional<std::string> did;
  Status discarded;
  {
    // Taken out and deleted in one step: a refresh that ends meanwhile finds another generation
    // and stores nothing, and a sign-in that follows is not deleted by this one.
    std::lock_guard commit(commit_mutex_);
    {
      std::lock_guard lock(mutex_);
      s.swap(session_);
      ++generation_;
    }
    if (s) {
      did = s->did;
    } else if (std::optional<Secret> active = store_.load(kActiveAccount)) {
      did = std::string(active->view());
    }
    if (did) discarded = discardStored(*did);
  }
  if (!discarded) {
    // The entry is never restored in this process and its delete is tried again on every later
    // keychain call; until one succeeds, the next start of the game would still find it.
    log::warning("kelvarin: sign-out could not delete the stored session of " + *did +
                 " from the keychain (" + std::string(discarded.error().name()) +
                 "); it is not restored and is deleted once the keychain answers again");
  }
  // From here on the engine is signed out, whatever the server says.
  if (s) {
    if (s->kind == session::Kind::oauth) {
      revokeOauth(io_, *s);
    } else {
      xrpc::Request request;
      request.host = s->pds_host;
      request.nsid = kDeleteSession;
      request.body = kNoInput;
      request.bearer = s->refresh_jwt.view();
      request.method = xrpc::Method::procedure;
      xrpc::call(io_, request);  // best effort: the answer is not read
    }
  }
  return outcome::LoggedOut{};
}

}  // namespace kelvarin
