// DID syntax on any bytes. An accepted DID is "did:", a lower-case method, ":" and a non-empty
// identifier, and its accessors cut it exactly there.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "protocol/internal/syntax/did.hpp"

#include <string>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  auto did = Did::parse(input);
  if (!did) return 0;
  KELVARIN_FUZZ_CHECK(did->raw() == input);
  std::string_view method = did->methodStr();
  std::string_view identifier = did->identifier();
  KELVARIN_FUZZ_CHECK(!method.empty() && !identifier.empty());
  KELVARIN_FUZZ_CHECK("did:" + std::string(method) + ":" + std::string(identifier) == input);
  for (char c : method) KELVARIN_FUZZ_CHECK(c >= 'a' && c <= 'z');
  KELVARIN_FUZZ_CHECK(Did::isValidIdentifier(identifier));
  KELVARIN_FUZZ_CHECK(identifier.back() != ':' && identifier.back() != '%');
  const Did::Method expected =
      method == "plc" ? Did::Method::plc : method == "web" ? Did::Method::web : Did::Method::other;
  KELVARIN_FUZZ_CHECK(did->method() == expected);
  return 0;
}
