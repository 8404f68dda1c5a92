#include "transport/redirect.hpp"

#include "platform/ascii.hpp"


#include <array>

namespace kelvarin::transport::redirect {

namespace {

bool isRedirectStatus(unsigned status) { return status >= 300 && status <= 399; }

}  // namespace

bool sameUrlText(std::string_view a, std::string_view b) { return ascii::equalsIgnoreCase(a, b); }

Result<MethodChange> methodChangeFor(unsigned status) {
  switch (status) {
    case 301:
    case 302: return MethodChange::post_to_get;
    case 303: return MethodChange::to_get;
    case 307:
    case 308: return MethodChange::keep;
    default: return errors::HttpRedirectUnsupported;
  }
}

Result<std::string> resolveLocation(boost::urls::url_view base, std::string_view base_url,
                                    std::optional<std::string_view> location) {
  if (!location) return errors::HttpRedirectLocationMissing;
  // The Location is copied out of the head into a scratch area that also bounds the resolved
  // URL: twice the Location plus the current URL plus 2 bytes, the copy included.
  const std::size_t scratch_size = 2 * location->size() + base_url.size() + 2;
  const std::size_t room = scratch_size - location->size();
  std::string copy(*location);
  auto reference = readReference(copy);
  if (!reference) return errors::HttpRedirectLocationInvalid;
  boost::urls::url resolved;
  resolved.reserve(room);
  if (!boost::urls::resolve(base, *reference, resolved)) return errors::HttpRedirectLocationInvalid;
  if (resolved.buffer().size() > room) return errors::HttpRedirectLocationInvalid;
  if (!resolved.has_authority() || resolved.encoded_host().empty()) return errors::HttpRedirectLocationInvalid;
  // Later hops read the text, not this object, and Boost.URL can write a text that reads back as
  // another authority ("a.example:443./@b.example" becomes "a.example:443@b.example"): the text
  // must name the same host, port and user info that were checked.
  std::string text(resolved.buffer());
  auto reread = readUrl(text);
  if (!reread || reread->url().encoded_host().empty() || reread->url().encoded_host() != resolved.encoded_host() ||
      reread->url().port() != resolved.port() ||
      reread->url().encoded_userinfo() != resolved.encoded_userinfo())
    return errors::HttpRedirectLocationInvalid;
  return {boost::system::in_place_value, std::move(text)};
}

Result<bool> sameOrigin(const UrlParts& a, const UrlParts& b) {
  if (!ascii::equalsIgnoreCase(a.scheme(), b.scheme())) return false;
  // The hosts the connections would present, as written: an escape in one of them is another origin.
  if (a.host().size() >= kHostNameLimit || b.host().size() >= kHostNameLimit) return errors::HostNameTooLong;
  if (a.peerName() != b.peerName()) return false;
  if (!a.protocol() || !b.protocol()) return errors::UnsupportedUriScheme;
  auto port_a = a.port();
  if (!port_a) return port_a.error();
  auto port_b = b.port();
  if (!port_b) return port_b.error();
  return *port_a == *port_b;
}

Trail::Trail(std::string_view first_url, Reaction reaction, std::uint8_t max_hops, bool allow_scheme_downgrade)
    : first_(first_url), reaction_(reaction), max_hops_(max_hops), allow_scheme_downgrade_(allow_scheme_downgrade) {}

Result<std::optional<std::string>> Trail::target(unsigned status, std::optional<std::string_view> location) {
  if (!isRedirectStatus(status) || reaction_ == Reaction::surface) return std::optional<std::string>();
  if (reaction_ == Reaction::refuse) return errors::RedirectRefused;
  if (hops_ >= max_hops_) return errors::TooManyRedirects;
  ++hops_;
  auto base = readUrl(current());
  if (!base) return errors::InvalidUrl;
  auto next = resolveLocation(base->url(), current(), location);
  if (!next) return next.error();
  return std::optional<std::string>(std::move(*next));
}

Result<NextHop> Trail::advance(std::string next, unsigned status) {
  if (sameUrlText(next, current())) return errors::RedirectLoop;
  for (const auto& earlier : visited_) {
    if (sameUrlText(next, earlier)) return errors::RedirectLoop;
  }
  visited_.emplace_back(current());

  auto from = readUrl(current());
  auto to = readUrl(next);
  if (!from || !to) return errors::InvalidUrl;
  if (!allow_scheme_downgrade_ && ascii::equalsIgnoreCase(from->scheme(), "https") &&
      ascii::equalsIgnoreCase(to->scheme(), "http")) {
    return errors::SchemeDowngrade;
  }
  auto same = sameOrigin(*from, *to);
  if (!same) return same.error();
  auto method = methodChangeFor(status);
  if (!method) return method.error();

  owned_ = std::move(next);
  return NextHop{*method, !*same};
}

}  // namespace kelvarin::transport::redirect
