// Redirect decisions on any current URL and Location value. Input: the current URL on the first
// line, the Location after it (no second line: the head had no Location). A followed Location
// must resolve to a URL that parses and names the host RFC 3986 says it takes; going back to a
// URL already left is a loop.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "transport/errors.hpp"
#include "transport/redirect.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <string>

using namespace kelvarin;
using namespace kelvarin::transport;

namespace {

constexpr std::array<unsigned, 7> kStatuses = {301, 302, 303, 307, 308, 300, 304};
constexpr std::uint8_t kMaxHops = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [current, location] = fuzz::firstLine(fuzz::text(data, size));
  const unsigned status = kStatuses[size % kStatuses.size()];

  redirect::Trail surfaced(current, redirect::Reaction::surface, kMaxHops, false);
  auto kept = surfaced.target(status, location);
  KELVARIN_FUZZ_CHECK(kept.has_value() && !kept->has_value());

  redirect::Trail trail(current, redirect::Reaction::follow, kMaxHops, false);
  auto next = trail.target(status, location);
  if (!next) return 0;
  KELVARIN_FUZZ_CHECK(next->has_value());
  const std::string resolved = **next;
  auto parsed = boost::urls::parse_uri(resolved);
  KELVARIN_FUZZ_CHECK(parsed.has_value());
  KELVARIN_FUZZ_CHECK(parsed->has_authority() && !parsed->encoded_host().empty());
  KELVARIN_FUZZ_CHECK(resolved.size() <= location->size() + current.size() + 2);
  // The host the URL text names (what the next hop connects to) is the Location's when it has an
  // authority, else the current URL's.
  auto reference = boost::urls::parse_uri_reference(*location);
  auto base = boost::urls::parse_uri(current);
  KELVARIN_FUZZ_CHECK(reference && base);
  const auto expected = reference->has_authority() ? reference->encoded_host() : base->encoded_host();
  KELVARIN_FUZZ_CHECK(parsed->encoded_host() == expected);

  auto hop = trail.advance(resolved, status);
  if (redirect::sameUrlText(resolved, current)) {
    KELVARIN_FUZZ_CHECK(!hop && hop.error() == transport::errors::RedirectLoop);
    return 0;
  }
  if (!hop) return 0;
  KELVARIN_FUZZ_CHECK(trail.current() == resolved);
  KELVARIN_FUZZ_CHECK(hop->method == *redirect::methodChangeFor(status));

  // Back to where it came from: the trail remembers every URL it left.
  auto back = trail.advance(std::string(current), status);
  KELVARIN_FUZZ_CHECK(!back && back.error() == transport::errors::RedirectLoop);
  auto final_url = trail.takeFinalUrl();
  KELVARIN_FUZZ_CHECK(final_url && *final_url == resolved);
  return 0;
}
