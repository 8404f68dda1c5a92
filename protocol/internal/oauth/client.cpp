#include "protocol/internal/oauth/client.hpp"

#include "protocol/internal/oauth/percent_encoding.hpp"

namespace kelvarin::client {
namespace {

constexpr std::string_view kNonceMarker = "use_dpop_nonce";

bool holdsMarker(std::string_view text) { return text.find(kNonceMarker) != std::string_view::npos; }

}  // namespace

std::string authorizationUrl(std::string_view authorization_endpoint, std::string_view request_uri,
                             std::string_view client_id, std::string_view state) {
  std::string url(authorization_endpoint);
  url += authorization_endpoint.find('?') == std::string_view::npos ? "?" : "&";
  url += "request_uri=";
  primitives::percentEncode(url, request_uri);
  url += "&client_id=";
  primitives::percentEncode(url, client_id);
  url += "&state=";
  primitives::percentEncode(url, state);
  return url;
}

bool isDpopNonceChallenge(uint16_t status, std::string_view body, std::optional<std::string_view> www_authenticate) {
  if ((status == 400 || status == 401) && holdsMarker(body)) return true;
  // Only a 401 names the challenge in its header; a 400 must say so in its body.
  return status == 401 && www_authenticate && holdsMarker(*www_authenticate);
}

}  // namespace kelvarin::client
