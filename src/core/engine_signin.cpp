// Password sign-in, restore of the stored session and sign-out.
#include "src/core/engine.hpp"

#include "platform/json/writer.hpp"
#include "src/core/engine_internal.hpp"
#include "src/core/failure.hpp"
#include "src/core/xrpc.hpp"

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
    // Not installed yet, so no other thread can reach it: no refresh lock.
    RefreshResult r = refreshSession(io_, *s);
    if (r.kind == RefreshResult::Kind::terminal) {
      discardStored(did->view());
      return outcome::AuthFailed{std::move(r.failure)};
    }
    // A transient failure keeps the stored session for a later try.
    if (r.kind == RefreshResult::Kind::transient) return outcome::AuthFailed{std::move(r.failure)};
  }
  return adopt(std::move(*s));
}

Outcome Engine::logout() {
  std::optional<Session> s;
  {
    std::lock_guard lock(mutex_);
    s.swap(session_);
  }
  // From here on the engine is signed out, whatever the server says.
  std::optional<std::string> did;
  if (s) {
    did = s->did;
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
    s.reset();
  } else if (std::optional<Secret> active = store_.load(kActiveAccount)) {
    did = std::string(active->view());
  }
  if (did) discardStored(*did);
  return outcome::LoggedOut{};
}

}  // namespace kelvarin
