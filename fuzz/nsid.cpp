// NSID syntax on any bytes. An accepted NSID splits into its domain segments and its name exactly
// where nameStart() says, and every piece passes its own segment rule.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "protocol/internal/syntax/nsid.hpp"

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  auto nsid = Nsid::parse(input);
  if (!nsid) return 0;
  KELVARIN_FUZZ_CHECK(nsid->raw() == input);
  const size_t name = nsid->nameStart();
  KELVARIN_FUZZ_CHECK(name > 0 && name < input.size() && input[name - 1] == '.');
  KELVARIN_FUZZ_CHECK(Nsid::isValidNameSegment(input.substr(name)));
  std::string_view domain = input.substr(0, name - 1);
  size_t segments = 0;
  for (size_t start = 0;;) {
    size_t dot = domain.find('.', start);
    std::string_view segment = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    KELVARIN_FUZZ_CHECK(Nsid::isValidDomainSegment(segment, segments == 0));
    ++segments;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  KELVARIN_FUZZ_CHECK(segments >= 2);
  return 0;
}
