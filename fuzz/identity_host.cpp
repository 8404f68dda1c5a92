// The network-safety screen's host checks on any text, taken both as a URL and as a host or DNS
// answer. A host from a URL is always a valid DNS host name; an address is judged the same
// whether it is written as IPv4 or as an IPv4-mapped IPv6 address, bracketed or not.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "protocol/internal/identity/errors.hpp"
#include "protocol/internal/identity/network_safety.hpp"

#include <algorithm>
#include <string>

using namespace kelvarin;
using namespace kelvarin::network_safety;

namespace {

bool refused(std::string_view host) { return !checkIdentityHost(host).has_value(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);

  if (auto host = hostFromUrl(input)) {
    KELVARIN_FUZZ_CHECK(isValidDnsHostName(*host) && host->size() <= 254);
    KELVARIN_FUZZ_CHECK(!parseIp6(stripIp6Brackets(*host)));
  }

  const bool refusedAsIs = refused(input);
  KELVARIN_FUZZ_CHECK(!input.empty() || refusedAsIs);
  if (auto ip4 = parseIp4(input)) {
    KELVARIN_FUZZ_CHECK(refusedAsIs == isNonRoutableIp4(*ip4));
    const std::string mapped = "::ffff:" + std::string(input);
    KELVARIN_FUZZ_CHECK(refused(mapped) == refusedAsIs);
    KELVARIN_FUZZ_CHECK(refused("[" + mapped + "]") == refusedAsIs);
    auto ip6 = parseIp6(mapped);
    KELVARIN_FUZZ_CHECK(ip6 && ip4FromIp6Mapped(*ip6) == ip4);
    KELVARIN_FUZZ_CHECK(isNonRoutableIp6(*ip6) == isNonRoutableIp4(*ip4));
  }
  if (auto ip6 = parseIp6(stripIp6Brackets(input))) {
    KELVARIN_FUZZ_CHECK(refusedAsIs == isNonRoutableIp6(*ip6));
    // Loopback, unspecified and link-local never pass, however they are written.
    const bool loopbackOrUnspecified = std::all_of(ip6->begin(), ip6->begin() + 15, [](uint8_t b) { return b == 0; }) && (*ip6)[15] <= 1;
    const bool linkLocal = (*ip6)[0] == 0xfe && ((*ip6)[1] & 0xc0) == 0x80;
    if (loopbackOrUnspecified || linkLocal) KELVARIN_FUZZ_CHECK(refusedAsIs);
  }
  return 0;
}
