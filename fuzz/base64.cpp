// Both base64 codecs on any bytes, which serve as the text to decode and as the bytes to encode.
// Each byte string has exactly one encoding, so decoding must undo encoding and any text that
// decodes must be that one encoding of what it decodes to.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/base64.hpp"

#include <span>
#include <string>

using namespace kelvarin;

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void checkStandard(std::string_view input) {
  std::string bytes(input);
  std::string encoded = base64::encode(bytesOf(bytes));
  KELVARIN_FUZZ_CHECK(encoded.size() % 4 == 0);
  KELVARIN_FUZZ_CHECK(base64::decodedSize(encoded) == bytes.size());
  std::string decoded;
  KELVARIN_FUZZ_CHECK(base64::decode(encoded, decoded).has_value());
  KELVARIN_FUZZ_CHECK(decoded == bytes);

  std::string out;
  if (base64::decode(input, out)) {
    KELVARIN_FUZZ_CHECK(base64::decodedSize(input) == out.size());
    KELVARIN_FUZZ_CHECK(base64::encode(bytesOf(out)) == input);
    Secret secret;
    KELVARIN_FUZZ_CHECK(base64::decode(input, secret).has_value());
    KELVARIN_FUZZ_CHECK(secret.view() == out);
  }
}

void checkUrl(std::string_view input) {
  std::string bytes(input);
  std::string encoded = base64::encodeUrl(bytesOf(bytes));
  KELVARIN_FUZZ_CHECK(encoded.find('=') == std::string::npos);
  KELVARIN_FUZZ_CHECK(base64::decodedSizeUrl(encoded) == bytes.size());
  std::string decoded;
  KELVARIN_FUZZ_CHECK(base64::decodeUrl(encoded, decoded).has_value());
  KELVARIN_FUZZ_CHECK(decoded == bytes);

  std::string out;
  if (base64::decodeUrl(input, out)) {
    KELVARIN_FUZZ_CHECK(base64::decodedSizeUrl(input) == out.size());
    KELVARIN_FUZZ_CHECK(base64::encodeUrl(bytesOf(out)) == input);
    Secret secret;
    KELVARIN_FUZZ_CHECK(base64::decodeUrl(input, secret).has_value());
    KELVARIN_FUZZ_CHECK(secret.view() == out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  checkStandard(input);
  checkUrl(input);
  return 0;
}
