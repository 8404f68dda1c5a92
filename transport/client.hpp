// The system's one HTTP client. Make one per operation, send that operation's requests with
// fetch() and let it go: its connection pool, CA store and validation time die with it.
//
//   Client client(io, "godot-kelvarin/0.0.1");
//   auto r = client.fetch({.url = url, .method = Client::Method::GET,
//                          .on_redirect = Client::OnRedirect::refuse, .max_response_size = 65536});
//   if (!r) return r.error();           // a transport error name
//   use(r->status, r->body);
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "platform/io/mutex.hpp"
#include "transport/http_client.hpp"
#include "transport/http_request.hpp"
#include "transport/dial_route.hpp"
#include "transport/trust.hpp"
#include "transport/url_parts.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin {

class Client {
 public:
  struct StallGuard {
    uint64_t idle_ns = 20'000'000'000;
    uint64_t min_bytes_per_s = 4096;
    uint64_t grace_ns = 10'000'000'000;
    uint64_t window_ns = 10'000'000'000;
  };

  struct RedirectPolicy {
    uint8_t max_hops = 3;
    bool allow_scheme_downgrade = false;
  };

  enum class OnRedirect : uint8_t { follow = 0, surface = 1, refuse = 2 };

  enum class Method : uint8_t { GET, HEAD, POST, PUT, DELETE, CONNECT, OPTIONS, TRACE, PATCH, QUERY };

  // A pinned connection: dial one host, present another (Host, TLS server name, certificate
  // host check, pool key). Both borrowed for the call.
  struct ResolvedConnection {
    std::string_view dial_host{};
    std::string_view logical_host{};
  };

  struct Header {
    std::string_view name{};
    std::string_view value{};
  };

  // Every text and list is borrowed for the call. Give url, method and on_redirect.
  struct FetchOptions {
    std::string_view url{};
    std::optional<std::string_view> payload{};  // needs content_type; makes the request not replayable
    std::optional<std::string_view> authorization{};  // the whole Authorization value
    std::optional<std::string_view> accept{};
    std::optional<std::string_view> accept_encoding{};
    std::optional<std::string_view> content_type{};
    std::span<const Header> extra_headers{};
    std::optional<size_t> max_response_size{};  // decoded body bytes; none: the client's
    std::optional<uint64_t> head_deadline_ns{};  // none: the client's; 0: no head deadline
    std::optional<StallGuard> stall{};            // none: the client's
    std::optional<uint64_t> deadline_ns{};        // head and body together; none or 0: none
    std::optional<ResolvedConnection> resolved_connection{};
    std::span<const std::string_view> capture_headers{};
    Method method = Method::GET;
    OnRedirect on_redirect = OnRedirect::follow;
  };

  // Each absent until its header is seen with a readable value.
  struct RateLimitHeaders {
    std::optional<uint64_t> limit{};
    std::optional<uint64_t> remaining{};
    std::optional<int64_t> reset{};
    std::optional<uint64_t> retry_after{};      // seconds
    std::optional<int64_t> retry_after_at{};    // Unix seconds
    static RateLimitHeaders fromResponseHead(const transport::HttpRequest::ResponseHead& head);
    friend bool operator==(const RateLimitHeaders&, const RateLimitHeaders&) = default;
  };

  // The response headers a request asked for: first occurrence per name; names are the caller's
  // (borrowed), values owned.
  struct CapturedHeaders {
    struct Entry {
      std::string_view name{};
      std::string value{};
    };
    std::vector<Entry> entries{};

    std::optional<std::string_view> get(std::string_view name) const;  // ASCII case-insensitive
    void deinit() { entries = {}; }
    static CapturedHeaders fromResponseHead(const transport::HttpRequest::ResponseHead& head,
                                            std::span<const std::string_view> names);
  };

  // Owned by the caller.
  struct FetchResult {
    std::string body{};  // exactly the decoded body
    RateLimitHeaders rate_limit{};
    CapturedHeaders headers{};
    std::optional<std::string> final_url{};  // only after a followed redirect
    uint16_t status = 0;
  };

  // Watched by the head watchdog: set when the opening of a request ends, in every case.
  struct HeadProgress {
    std::atomic<bool> done{false};
  };

  // Watched by the body watchdog: decoded bytes so far, and the end of the body reading.
  struct Progress {
    std::atomic<size_t> bytes{0};
    std::atomic<bool> done{false};
  };

  // The open response between open() and the end of fetch(); callers never see it.
  class Response {
   public:
    struct StreamOptions {
      std::optional<size_t> max_bytes{};
      std::optional<StallGuard> stall{};  // none: the client's
      Progress* progress = nullptr;     // none: a local one
    };

    explicit Response(Client& client) : client(client) {}

    // Writes the decoded body into `sink`, once; returns the decoded byte count.
    Result<size_t> stream(std::string& sink, const StreamOptions& options);
    // Status, rate-limit headers and the captured headers of the received head.
    Status captureHead(const FetchOptions& options);
    // Releases the request: its connection goes back to the pool when it can be reused.
    void releaseRequest() { request.reset(); }

    Client& client;
    std::unique_ptr<transport::HttpRequest> request{};  // with its connection and response head
    RateLimitHeaders rate_limit{};
    CapturedHeaders headers{};
    std::optional<std::string> final_url{};
    std::optional<uint64_t> deadline_remaining_ns{};
    uint16_t status = 0;
    bool body_taken = false;
  };

  // What one hop sends; changed between hops by the redirect engine.
  struct Hop {
    std::string_view url{};
    std::optional<std::string_view> payload{};
    std::optional<std::string_view> content_type{};
    std::optional<std::string_view> authorization{};
    std::optional<std::string_view> accept_encoding{};
    Method method = Method::GET;
    static Hop fromOptions(const FetchOptions& options);
  };

  // The standard headers a hop asks the HTTP layer for.
  struct HeaderSettings {
    std::optional<std::string_view> authorization{};  // none: from the URL's user information
    std::string_view user_agent{};
    std::optional<std::string_view> accept_encoding{};  // none: the encodings we decode
    std::optional<std::string_view> content_type{};     // none: no Content-Type
    bool keep_alive = true;
  };

  // The accept entry and extra headers of a request: at most 8, on the stack.
  static constexpr size_t kMaxHeaders = 8;
  struct HeaderList {
    std::array<Header, kMaxHeaders> entries{};
    size_t count = 0;
    std::span<const Header> view() const { return {entries.data(), count}; }
  };

  // Where a pinned request connects: dial `host`, present `presented_host`.
  struct ConnectTarget {
    std::string_view host{};
    std::string_view presented_host{};
    uint16_t port = 0;
    bool tls = false;
  };

  // `user_agent` replaces the default when not empty; borrowed, it must outlive the client.
  // `dial_routes` (loopback tests only, borrowed): when not empty, every dial goes through them.
  explicit Client(io::Io& io, std::string_view user_agent = {},
                  std::span<const transport::DialRoute> dial_routes = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<FetchResult> fetch(const FetchOptions& options);

  // Pipeline steps, also used by the redirect engine and the watchdogs.
  Result<std::unique_ptr<Response>> open(const FetchOptions& options);
  Result<std::unique_ptr<Response>> openOnce(const FetchOptions& options, std::span<const Header> extra_headers,
                                             HeadProgress* progress);
  Result<std::unique_ptr<Response>> openDeadlined(const FetchOptions& options, std::span<const Header> extra_headers);
  Status openUrl(Response& response, const FetchOptions& options, std::span<const Header> extra_headers);
  Status openResolved(Response& response, const FetchOptions& options, const ResolvedConnection& resolved,
                      std::span<const Header> extra_headers);
  Result<std::unique_ptr<transport::HttpRequest>> createRequest(Method method, const transport::UrlParts& uri,
                                                                const HeaderSettings& headers,
                                                                std::span<const Header> extra_headers,
                                                                const ConnectTarget* resolved);
  Status sendRequest(transport::HttpRequest& request, std::optional<std::string_view> payload);
  Status receiveHead(transport::HttpRequest& request);
  HeaderSettings requestHeaders(const Hop& hop) const;

  static Status validateHeaderValue(std::string_view value);
  static bool isReplayable(const FetchOptions& options);
  static bool isDeadConnection(const Error& error);

  // Fields, in this order.
  transport::HttpClient http_client{};
  io::Io& io;
  std::optional<size_t> max_response_size{};
  StallGuard stall{};
  uint64_t head_deadline_ns = 10'000'000'000;
  size_t dead_connection_attempts = 3;
  std::string_view user_agent{};
  io::CancelableMutex tls_connect_lock{};
  bool keep_alive = true;
  RedirectPolicy redirects{};

 private:
  friend struct ClientTestAccess;  // tests only: another distrust list, and the counters below

  // Kept for tests: how often the CA store was loaded and TLS set-up ran.
  struct TrustCounters {
    size_t ca_loads = 0;
    size_t tls_setups = 0;
    size_t distrusted = 0;  // roots removed so far
  };

  Status prepareTls();
  const std::span<const transport::DialRoute> dial_routes_;
  // The roots removed before every TLS set-up (borrowed).
  std::span<const trust::Digest> distrust_list_ = trust::kDistrusted;
  TrustCounters trust_counters_{};
  // Whether the attempt under way got its connection from the pool: only such a connection can
  // have died while it waited, so only then is a dead-connection error worth another attempt.
  std::atomic<bool> attempt_reused_{false};
  trust::DigestCache spki_digests_{};
};

}  // namespace kelvarin
