// Handle syntax on any bytes. An accepted handle has at least two labels that each pass the label
// rule, the last starting with a letter; letter case never changes the verdict.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "protocol/internal/syntax/handle.hpp"

#include <string>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  auto handle = Handle::parse(input);
  KELVARIN_FUZZ_CHECK(handle.has_value() == Handle::isValid(input));

  std::string lower(input);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  KELVARIN_FUZZ_CHECK(Handle::isValid(lower) == handle.has_value());
  if (!handle) return 0;

  KELVARIN_FUZZ_CHECK(handle->str() == input);
  size_t labels = 0;
  std::string_view last;
  for (size_t start = 0;;) {
    size_t dot = input.find('.', start);
    last = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    KELVARIN_FUZZ_CHECK(Handle::isValidSegment(last));
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  KELVARIN_FUZZ_CHECK(labels >= 2 && Handle::isValidTld(last));
  return 0;
}
