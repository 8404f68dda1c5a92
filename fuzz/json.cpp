// The JSON reader on any bytes; whatever it accepts must be one whole value (nothing may follow
// it), must write back as JSON that reads to the same tree, and writing is then stable.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

#include <string>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = json::parse(fuzz::text(data, size));
  if (!parsed) {
    const Error e = parsed.error();
    KELVARIN_FUZZ_CHECK(e == json::errors::SyntaxError || e == json::errors::UnexpectedEndOfInput ||
                        e == json::errors::DuplicateField || e == json::errors::NestingTooDeep);
    return 0;
  }
  // " ]" can never continue a complete value, so an accepted text followed by it is malformed.
  KELVARIN_FUZZ_CHECK(!json::parse(std::string(fuzz::text(data, size)) + " ]"));

  std::string written = json::write(*parsed);
  auto again = json::parse(written);
  KELVARIN_FUZZ_CHECK(again.has_value());
  KELVARIN_FUZZ_CHECK(*again == *parsed);
  KELVARIN_FUZZ_CHECK(json::write(*again) == written);
  return 0;
}
