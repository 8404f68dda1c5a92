// XRPC queries (GET) and procedures (POST) against one service base URL, optionally with a Bearer
// token. One client per call: it owns its HTTP Client and borrows every text it is given.
//
//   auto xrpc = XrpcClient::initWithUserAgent(io, "https://pds.example", "godot-kelvarin/0.0.1");
//   xrpc.setAuth(access_jwt);
//   XrpcClient::QueryParam params[] = {{"repo", did}, {"collection", nsid}, {"rkey", rkey}};
//   auto r = xrpc.queryParams(*Nsid::parse("com.atproto.repo.getRecord"), params);
//   if (!r) return r.error();   // a transport error name; an HTTP error status is no error
//   use(r->status, r->body);
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "protocol/internal/syntax/nsid.hpp"
#include "transport/client.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin {

class XrpcClient {
 public:
  struct QueryParam {
    std::string_view name;
    std::string_view value;
  };

  struct Response {
    std::string body;
    Client::RateLimitHeaders rate_limit;
    uint16_t status = 0;
  };

  // `host` is scheme, host and optional port, used unchanged (no trailing slash); borrowed.
  // init sends the AT library's user agent; initWithUserAgent replaces it when not empty.
  // `dial_routes`: loopback tests only, as for Client.
  static XrpcClient init(io::Io& io, std::string_view host);
  static XrpcClient initWithUserAgent(io::Io& io, std::string_view host, std::string_view user_agent,
                                      std::span<const transport::DialRoute> dial_routes = {});

  // Borrowed: the token must outlive the requests.
  void setAuth(std::string_view token) { access_token = token; }

  // POST to the method URL; "application/json" with the body when one is given.
  kelvarin::Result<Response> procedure(const Nsid& nsid, std::optional<std::string_view> body);
  // GET to the method URL with the parameters as its query string, in the order given. Replayable,
  // so a dead pooled connection costs another attempt.
  kelvarin::Result<Response> queryParams(const Nsid& nsid, std::span<const QueryParam> params);
  kelvarin::Result<Response> queryParams(const Nsid& nsid, std::initializer_list<QueryParam> params) {
    return queryParams(nsid, std::span<const QueryParam>(params.begin(), params.size()));
  }

  // host + "/xrpc/" + NSID, then "?name=value&..." with names as given and values
  // percent-encoded (RFC 3986 unreserved bytes kept, upper-case hex).
  std::string buildUrl(const Nsid& nsid) const;
  std::string buildUrlFromParams(const Nsid& nsid, std::span<const QueryParam> params) const;
  static void appendQueryParam(std::string& url, char separator, const QueryParam& param);

  Client transport;
  std::string_view host;
  std::optional<std::string_view> access_token;
  // Every request dials this address for the host (borrowed) and follows no redirect.
  std::optional<Client::ResolvedConnection> pin;

 private:
  XrpcClient(io::Io& io, std::string_view host, std::string_view user_agent,
             std::span<const transport::DialRoute> dial_routes = {});

  kelvarin::Result<Response> doRequest(Client::Method method, std::string_view url,
                                       std::optional<std::string_view> body);
};

}  // namespace kelvarin
