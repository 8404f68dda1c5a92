// The session engine of one node: configured PDS host, session store, installed session and the
// locks that guard them. Password sign-in, restore, sign-out and token refresh live here; every
// operation a job thread runs answers with an Outcome and fails only by std::bad_alloc.
//
// Locks, taken in this order only: refresh lock, commit lock, engine lock, store lock (inside
// Store). The refresh lock is held across the refresh request; the commit lock across the store
// calls that go with a change of the installed session, so that what is installed and what is
// stored change together; the engine lock only for short copies and swaps, never across a request
// or a keychain call, so the main thread never waits on either.
#pragma once

#include "protocol/internal/identity/dns_query.hpp"
#include "src/engine/outcome.hpp"
#include "src/engine/pending.hpp"
#include "src/engine/session.hpp"
#include "src/engine/store.hpp"
#include "src/engine/xrpc.hpp"
#include "transport/dial_route.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin {

namespace io {
class Io;
}
namespace xrpc {
struct ApiError;
}

// Where password sign-in goes until configure() says otherwise.
inline constexpr std::string_view kDefaultPdsHost = "https://bsky.social";

// Reserved store account whose secret is the DID of the last persisted session.
inline constexpr std::string_view kActiveAccount = "@active";

// A session whose access token expires within this many seconds is refreshed before use.
inline constexpr int64_t kRefreshSkewS = 60;

class Engine {
 public:
  struct RefreshResult {
    enum class Kind : uint8_t { ok, terminal, transient };
    Kind kind = Kind::ok;
    Failure failure;  // set for terminal (the session is given up) and transient (may work later)

    static RefreshResult ok() { return {}; }
    static RefreshResult terminal(Failure f) { return {Kind::terminal, std::move(f)}; }
    static RefreshResult transient(Failure f) { return {Kind::transient, std::move(f)}; }
    // A server's error answer to a refresh: terminal for 400 and 401, the refresh token refused
    // for good; transient for anything else (a 429, a 5xx), which may pass later.
    static RefreshResult refused(Failure f);
    bool isOk() const { return kind == Kind::ok; }
  };

  // Where a read of another account connects: the screened address, and the host its PDS URL
  // names (Host, TLS server name).
  struct Pin {
    std::string dial_host;
    std::string logical_host;
    friend bool operator==(const Pin&, const Pin&) = default;
  };
  // The repository of one read: the DID to query and, for another account, the base URL of its
  // PDS exactly as its DID document states it (absent for the signed-in account) with the address
  // screened for it (absent in loopback test mode).
  struct Target {
    std::string repo;
    std::optional<std::string> foreign_host;
    std::optional<Pin> foreign_pin{};
  };
  // ok 0 (Target) or fail 1 (Failure).
  using TargetResult = std::variant<Target, Failure>;

  // The resolved OAuth sign-in identity.
  struct Identity {
    std::string did;
    std::string handle;  // ASCII lower case: as typed, else the DID document's, else empty
    std::string pds;     // the document's PDS endpoint, unchanged
  };
  // ok 0 (Identity) or fail 1 (Failure).
  using IdentityResult = std::variant<Identity, Failure>;

  // Loopback tests only; nothing in the system sets it. The identity resolvers of resolveTarget
  // and lookupIdentity and the screen of another account's PDS then ask this DNS-over-HTTPS
  // endpoint, and their dials and those of reads of another account go through `routes`.
  struct IdentityTestRoute {
    std::string doh_endpoint;
    std::vector<transport::DialRoute> routes;
  };
  // How a test builds an engine; fixed for the engine's life, so job threads read it unlocked.
  struct Options {
    std::optional<IdentityTestRoute> identity_test_route;
  };

  // init: default PDS host, the default keychain service id, signed out.
  explicit Engine(io::Io& io);
  Engine(io::Io& io, Options options);
  // deinit: releases everything without taking a lock; nothing is revoked or removed from the
  // store, so the stored session survives for a later restore.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Main thread.
  void configure(std::string_view pds_host, std::string_view service);
  // Replaces the PLC directory (blank restores the default) and switches loopback test mode.
  void setPlcDirectory(std::string_view url);
  // A copy of loopback test mode.
  bool loopbackTestMode();
  bool isAuthenticated();
  bool hasSecureStorage();

  // Job threads.
  Outcome login(std::string_view identifier, std::string_view password);
  Outcome restore();
  Outcome logout();
  // Blank, the own DID or handle, or another account's DID or handle; looked up afresh each call.
  // Outside loopback test mode another account's PDS must pass the network-safety screen
  // ("NetworkError" with the screen's error name otherwise), and is read at the address screened.
  TargetResult resolveTarget(std::string_view repo_in);
  // An OAuth sign-in identifier (handle or DID, used as given) to its DID, handle and PDS.
  IdentityResult lookupIdentity(std::string_view identifier);
  // Test mode's first try for a handle: the directory's resolveHandle; absent on any failure.
  std::optional<std::string> resolveHandleViaDirectory(std::string_view directory, std::string_view handle);

  // Persists and installs `s`, replacing any installed session; answers authenticated.
  Outcome adopt(Session s);
  static SessionInfo infoOf(const Session& s);
  // Best effort: the session under its DID, then "@active"; every failure is swallowed.
  void persist(const Session& s);
  // The error says an entry may still be in the keychain.
  Status discardStored(std::string_view did);

  // Refreshes `s` in place (no lock taken; the caller owns `s`).
  RefreshResult refreshSession(io::Io& io, Session& s);
  // Single-flight refresh of the installed session, for a caller that found `stale_access_jwt`
  // due or refused. A caller that lost the race gets ok without a request.
  RefreshResult refreshShared(io::Io& io, std::string_view stale_access_jwt);
  static bool isRefreshable(const xrpc::ApiError& e);

  // OAuth sign-in: begin answers the authorization URL and keeps the sign-in pending; complete
  // consumes it, whatever its result, and installs the new session through adopt.
  Outcome oauthBegin(std::string_view identifier, std::string_view client_id, std::string_view redirect_uri,
                     std::string_view scope);
  Outcome oauthComplete(std::string_view code, std::string_view state, std::string_view iss);
  // OAuth sessions: renew the tokens of `s` (which only the caller can reach), and revoke its
  // refresh token at sign-out (best effort, nothing reported).
  RefreshResult refreshOauth(io::Io& io, Session& s);
  void revokeOauth(io::Io& io, const Session& s);

  // Records and blobs: writes of the signed-in account, reads of any account. Arguments are
  // checked here; nothing is sent when a check fails.
  Outcome createRecord(std::string_view collection, std::string_view rkey, std::string_view swap_commit,
                       std::string_view record_json);
  Outcome putRecord(std::string_view collection, std::string_view rkey, std::string_view swap_commit,
                    std::string_view swap_record, std::string_view record_json);
  Outcome writeRecord(std::string_view nsid, std::string_view collection, std::string_view rkey,
                      std::string_view swap_commit, std::string_view swap_record, std::string_view record_json);
  Outcome deleteRecord(std::string_view collection, std::string_view rkey, std::string_view swap_commit);
  Outcome uploadBlob(std::string_view b64_data, std::string_view mime);
  Outcome getRecord(std::string_view repo, std::string_view collection, std::string_view rkey);
  Outcome listRecords(std::string_view repo, std::string_view collection, int64_t limit, std::string_view cursor);
  std::optional<std::string> ownDidForWrite();

  // The authenticated request pipeline: each pass on a snapshot of the session, a refresh when
  // due or refused, at most one resend.
  Outcome write(std::string_view nsid, std::string_view payload, std::string_view content_type);
  // `max_answer` limits the answer's size; a DPoP read keeps the limit of DPoP-bound requests.
  Outcome read(std::string_view nsid, const Target& target, std::span<const XrpcClient::QueryParam> params,
               size_t max_answer = xrpc::kMaxAnswerBytes);
  // Its senders, on the caller's snapshot `s`. The DPoP ones keep a learned PDS nonce in `s` and
  // in the installed session while that still has the same access token.
  xrpc::Result callWrite(io::Io& io, Session& s, std::string_view url, std::string_view payload,
                         std::string_view content_type);
  xrpc::Result callResource(io::Io& io, Session& s, std::string_view nsid,
                            std::span<const XrpcClient::QueryParam> params, size_t max_answer);
  xrpc::Result callDpop(io::Io& io, Session& s, std::string_view nsid, std::span<const XrpcClient::QueryParam> params);
  xrpc::Result callWriteDpop(io::Io& io, Session& s, std::string_view url, std::string_view payload,
                             std::string_view content_type);
  // A nonce the PDS sent on a request made with `s`: kept in `s` and, while it has the same access
  // token, in the installed session (in memory only).
  void learnPdsNonce(Session& s, std::string_view nonce);

  std::string hostCopy();

  io::Io& io() { return io_; }
  const std::optional<IdentityTestRoute>& identityTestRoute() const { return identity_test_route_; }
  // Where DNS-over-HTTPS questions go: the default, or the test route's server.
  std::string_view dohEndpoint() const {
    return identity_test_route_ ? std::string_view(identity_test_route_->doh_endpoint) : dns_query::kDefaultEndpoint;
  }
  // The test route's dials, empty outside such tests: what every client of an operation is made with.
  std::span<const transport::DialRoute> testDialRoutes() const {
    if (!identity_test_route_) return {};
    return identity_test_route_->routes;
  }

 private:
  friend struct EngineTestAccess;  // tests only: reads the PLC directory setting back

  // A copy of the PLC directory setting (absent: the resolver's default).
  std::optional<std::string> plcDirectoryCopy();

  io::Io& io_;
  const std::optional<IdentityTestRoute> identity_test_route_;
  std::string pds_host_;
  Store store_;
  std::optional<Session> session_;  // absent while signed out
  // The PLC directory setting and loopback test mode, read by repository and identity resolution.
  std::optional<std::string> plc_url_;
  bool resolve_loopback_http_ = false;
  std::optional<Pending> pending_;  // the OAuth sign-in begun and not completed (engine lock)
  // Advanced whenever another session is installed or the installed one goes (engine lock): a
  // refresh that began on an older generation touches neither the installed nor the stored one.
  uint64_t generation_ = 0;

  // The last refresh request sent in the process (under the refresh lock): a caller that queued
  // behind it, or that holds the token it spent, takes its result instead of sending that token
  // again. Process-wide, since two nodes may hold or restore the same stored session.
  struct Flight {
    std::string pds_host;
    Secret access_jwt;   // of the session as it was before
    Secret refresh_jwt;  // the token sent
    RefreshResult result;
    std::optional<Session> successor;  // ok: the refreshed session
  };
  struct Flights {
    std::mutex refresh_mutex;  // the refresh lock: one refresh request at a time, restore's included
    std::optional<Flight> last;
    std::atomic<uint64_t> done{0};
  };
  static Flights& flights();
  // Under the refresh lock. `ticket` is Flights::done as the caller read it before queueing; the
  // caller names its session by its PDS (empty: unknown, then only a flight it queued behind
  // counts) and its access token or, when that is empty, its refresh token. An ok result that
  // carried the refreshed session puts a copy of it in `successor`.
  std::optional<RefreshResult> sharedFlight(uint64_t ticket, std::string_view pds_host, std::string_view access_jwt,
                                            std::string_view refresh_jwt, std::optional<Session>& successor);
  void recordFlight(Flight flight, const RefreshResult& r, const Session* successor);

  std::mutex mutex_;          // engine lock: pds_host_, session_, generation_, plc_url_, resolve_loopback_http_
  std::mutex commit_mutex_;   // commit lock: a change of the installed session with its store calls
};

// Absent when `host` may be used as a PDS base URL; otherwise the message to report.
std::optional<std::string_view> hostProblem(std::string_view host);

// Absent when `host`, a PDS URL taken from a DID document, may be used: https, or plain http to a
// loopback host when `allow_loopback_http`; otherwise the message to report.
std::optional<std::string_view> resolvedHostProblem(std::string_view host, bool allow_loopback_http);

// The wall clock in whole Unix seconds.
int64_t nowS(io::Io& io);

}  // namespace kelvarin
