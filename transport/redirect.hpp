// Redirect decisions of an unpinned request: whether a 3xx head is returned, refused or
// followed, where it leads, and what the next hop changes. The hop-by-hop I/O (send, drain,
// release) stays with the client; everything here is free of the network.
#pragma once

#include "platform/error.hpp"
#include "transport/errors.hpp"
#include "transport/url_parts.hpp"

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::transport::redirect {

// The 3xx body is read and dropped through this much so the connection can go back to the pool.
inline constexpr std::size_t kDrainBufferSize = 4096;

// How a request reacts to a 3xx head; same order as the client's own enumeration.
enum class Reaction : std::uint8_t { follow, surface, refuse };

// What the method of the next hop becomes.
enum class MethodChange : std::uint8_t {
  keep,         // 307, 308: same method, body sent again
  post_to_get,  // 301, 302: a POST becomes a GET without body or content type
  to_get,       // 303: always a GET without body or content type
};

// The rewrite for a 3xx status; the other 3xx codes fail with HttpRedirectUnsupported.
Result<MethodChange> methodChangeFor(unsigned status);

// Resolves a Location value against the current URL as an RFC 3986 reference; the result must
// name a host. A missing Location is HttpRedirectLocationMissing.
Result<std::string> resolveLocation(boost::urls::url_view base, std::string_view base_url,
                                    std::optional<std::string_view> location);

// Same scheme, host (as written, one trailing dot aside) and port (explicit, else the scheme's
// default), ASCII case-insensitively.
Result<bool> sameOrigin(const UrlParts& a, const UrlParts& b);

// Whole URL texts equal ignoring ASCII letter case.
bool sameUrlText(std::string_view a, std::string_view b);

// What the next hop changes, once a redirect has been accepted.
struct NextHop {
  MethodChange method = MethodChange::keep;
  bool drop_authorization = false;  // the origin changed: dropped for this and every later hop
};

// The state of one hop-by-hop request: the current URL, the URLs left so far and the count of
// followed redirects.
class Trail {
 public:
  Trail(std::string_view first_url, Reaction reaction, std::uint8_t max_hops,
        bool allow_scheme_downgrade);

  // The URL of the current hop (the first URL until a redirect is followed).
  std::string_view current() const { return owned_ ? std::string_view(*owned_) : first_; }

  // For the head of the current hop: none when it is the final answer (not 3xx, or surfaced);
  // else the resolved next URL, or RedirectRefused / TooManyRedirects / a Location error.
  // The current URL must parse; its own parse errors come back as InvalidUrl.
  Result<std::optional<std::string>> target(unsigned status, std::optional<std::string_view> location);

  // After the 3xx body was drained: loop and downgrade checks, then the change for the next
  // hop. On success the next URL becomes the current one.
  Result<NextHop> advance(std::string next, unsigned status);

  // The URL of the last hop, present only after at least one followed redirect.
  std::optional<std::string> takeFinalUrl() { return std::move(owned_); }

  std::uint8_t hops() const { return hops_; }

 private:
  std::string_view first_;
  std::optional<std::string> owned_;
  std::vector<std::string> visited_;
  Reaction reaction_;
  std::uint8_t max_hops_;
  bool allow_scheme_downgrade_;
  std::uint8_t hops_ = 0;
};

}  // namespace kelvarin::transport::redirect
