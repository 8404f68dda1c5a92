#include "protocol/internal/xrpc/xrpc_client.hpp"

#include "platform/secret.hpp"
#include "protocol/internal/oauth/percent_encoding.hpp"
#include "transport/media_types.hpp"
#include "transport/user_agent.hpp"

#include <array>
#include <cstring>

namespace kelvarin {

namespace {

constexpr std::string_view kMethodPath = "/xrpc/";
constexpr std::string_view kBearerPrefix = "Bearer ";
// The Authorization value lives in a fixed stack buffer; a token that does not fit is left out
// rather than failing the request (the engine never hands over one that long).
constexpr size_t kAuthorizationBufferSize = 2048;

// The Bearer value written into `buffer`, or none when it does not fit.
std::optional<std::string_view> writeBearer(std::array<char, kAuthorizationBufferSize>& buffer,
                                            std::string_view token) {
  if (token.size() > buffer.size() - kBearerPrefix.size()) return std::nullopt;
  std::memcpy(buffer.data(), kBearerPrefix.data(), kBearerPrefix.size());
  std::memcpy(buffer.data() + kBearerPrefix.size(), token.data(), token.size());
  return std::string_view(buffer.data(), kBearerPrefix.size() + token.size());
}

}  // namespace

XrpcClient::XrpcClient(io::Io& io, std::string_view host, std::string_view user_agent,
                       std::span<const transport::DialRoute> dial_routes)
    : transport(io, user_agent, dial_routes), host(host) {}

XrpcClient XrpcClient::init(io::Io& io, std::string_view host) {
  return XrpcClient(io, host, user_agent::kAtLibrary);
}

XrpcClient XrpcClient::initWithUserAgent(io::Io& io, std::string_view host, std::string_view user_agent,
                                         std::span<const transport::DialRoute> dial_routes) {
  return XrpcClient(io, host, user_agent.empty() ? user_agent::kAtLibrary : user_agent, dial_routes);
}

std::string XrpcClient::buildUrl(const Nsid& nsid) const {
  std::string url;
  url.reserve(host.size() + kMethodPath.size() + nsid.raw().size());
  url.append(host).append(kMethodPath).append(nsid.raw());
  return url;
}

void XrpcClient::appendQueryParam(std::string& url, char separator, const QueryParam& param) {
  url.push_back(separator);
  url.append(param.name);
  url.push_back('=');
  primitives::percentEncode(url, param.value);
}

std::string XrpcClient::buildUrlFromParams(const Nsid& nsid,
                                           std::span<const QueryParam> params) const {
  std::string url = buildUrl(nsid);
  char separator = '?';
  for (const QueryParam& param : params) {
    appendQueryParam(url, separator, param);
    separator = '&';
  }
  url.shrink_to_fit();
  return url;
}

kelvarin::Result<XrpcClient::Response> XrpcClient::procedure(const Nsid& nsid,
                                                             std::optional<std::string_view> body) {
  return doRequest(Client::Method::POST, buildUrl(nsid), body);
}

kelvarin::Result<XrpcClient::Response> XrpcClient::queryParams(const Nsid& nsid,
                                                               std::span<const QueryParam> params) {
  return doRequest(Client::Method::GET, buildUrlFromParams(nsid, params), std::nullopt);
}

kelvarin::Result<XrpcClient::Response> XrpcClient::doRequest(Client::Method method,
                                                             std::string_view url,
                                                             std::optional<std::string_view> body) {
  std::array<char, kAuthorizationBufferSize> authorization_buffer;
  ZeroOnExit zero{authorization_buffer};  // the stack copy of the token

  Client::FetchOptions options;
  options.url = url;
  options.method = method;
  options.resolved_connection = pin;
  // A pinned request cannot follow: the next host would be dialled unscreened.
  options.on_redirect = pin ? Client::OnRedirect::refuse : Client::OnRedirect::follow;
  if (access_token) options.authorization = writeBearer(authorization_buffer, *access_token);
  if (body) {
    options.payload = *body;
    options.content_type = media_type::kJson;
  }

  auto fetched = transport.fetch(options);
  if (!fetched) return fetched.error();
  // The final URL and captured headers are not part of an XRPC response; they go with `fetched`.
  return Response{std::move(fetched->body), fetched->rate_limit, fetched->status};
}

}  // namespace kelvarin
