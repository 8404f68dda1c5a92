/*
 * Takes a DPoP proof apart and checks it in a fixed order: the three parts, the header, the key,
 * the signature, then the claims. The first failure returns with a short reason, and later steps
 * rely on earlier ones, for instance on the decoded parts being objects. The signature check and
 * the token hash are left to OpenSSL, while base64url and JSON are read with the project's own
 * code.
 */
#include "proof_check.hpp"

#include "platform/base64.hpp"
#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "tests/crypto/openssl_reference.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvarin::oauth::testing {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionSuccess;

// Stops searching after four dots, so a token full of dots yields at most five parts, and the
// caller needs just to tell three from any other count. "a.b" gives two parts and empty text gives
// one empty part. The parts are views into token.
std::vector<std::string_view> split(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot; parts.size() < 4 && (dot = token.find('.', start)) != std::string_view::npos; start = dot + 1)
    parts.push_back(token.substr(start, dot - start));
  parts.push_back(token.substr(start));
  return parts;
}

// Anything but a JSON object is refused here, which lets names() dereference getObject() without a
// null check.
std::optional<json::Document> decodeJson(std::string_view part) {
  std::string text;
  if (!base64::decodeUrl(part, text)) return std::nullopt;
  auto value = json::parse(text);
  if (!value || value->getObject() == nullptr) return std::nullopt;
  return std::move(*value);
}

// A P-256 coordinate must be the full 32 bytes, leading zeros included. The copies into the point
// in isProof rely on this length.
std::optional<std::string> decodeCoordinate(const json::Value& jwk, std::string_view name) {
  auto text = json::getString(jwk, name);
  std::string bytes;
  if (!text || !base64::decodeUrl(*text, bytes) || bytes.size() != 32) return std::nullopt;
  return bytes;
}

std::vector<std::string> names(const json::Value& object) {
  std::vector<std::string> out;
  for (const auto& member : *object.getObject()) out.emplace_back(member.name);
  return out;
}

}  // namespace

::testing::AssertionResult isProof(std::string_view token, const crypto::Keypair& keypair, const Expected& expected,
                                   Proof* out) {
  auto parts = split(token);
  if (parts.size() != 3) return AssertionFailure() << "not a compact JWS: " << token;
  auto header = decodeJson(parts[0]);
  auto claims = decodeJson(parts[1]);
  if (!header || !claims) return AssertionFailure() << "header or claims unreadable: " << token;

  if (json::getString(*header, "typ") != std::optional<std::string_view>("dpop+jwt"))
    return AssertionFailure() << "typ";
  if (json::getString(*header, "alg") != std::optional<std::string_view>("ES256")) return AssertionFailure() << "alg";
  const json::Value* jwk = header->find("jwk");
  if (jwk == nullptr || json::getString(*jwk, "kty") != std::optional<std::string_view>("EC") ||
      json::getString(*jwk, "crv") != std::optional<std::string_view>("P-256"))
    return AssertionFailure() << "jwk is not a P-256 key";
  auto x = decodeCoordinate(*jwk, "x");
  auto y = decodeCoordinate(*jwk, "y");
  if (!x || !y) return AssertionFailure() << "jwk coordinates";

  // The key the header names must be the caller's key, and the signature must verify under it.
  crypto::PublicKey point{};
  // 0x04 marks an uncompressed point: one tag byte, x in bytes 1 to 32 and y in bytes 33 to 64.
  point[0] = 0x04;
  std::memcpy(point.data() + 1, x->data(), 32);
  std::memcpy(point.data() + 33, y->data(), 32);
  auto own = keypair.uncompressedPublicKey();
  if (!own || *own != point) return AssertionFailure() << "jwk is not the signing key's public key";
  std::string signature_bytes;
  // ES256 in a JWS uses the plain 32-byte r and s side by side, not the DER form, hence exactly 64
  // bytes.
  if (!base64::decodeUrl(parts[2], signature_bytes) || signature_bytes.size() != 64)
    return AssertionFailure() << "signature encoding";
  crypto::Signature signature;
  std::memcpy(signature.bytes.data(), signature_bytes.data(), 64);
  // The signature covers the encoded text as received; writing the parsed JSON out again could
  // change its bytes.
  std::string signing_input = std::string(parts[0]) + "." + std::string(parts[1]);
  if (!crypto::testing::verify(crypto::KeyType::p256, point, signing_input, signature))
    return AssertionFailure() << "OpenSSL refuses the signature";

  // The list is compared in order, so a missing, extra, repeated or reordered claim fails. This is
  // stricter than JSON, where the order of members has no meaning, and it also proves that an
  // unexpected nonce or ath is absent.
  std::vector<std::string> want = {"jti", "htm", "htu", "iat"};
  if (expected.nonce) want.emplace_back("nonce");
  if (expected.ath) want.emplace_back("ath");
  if (names(*claims) != want) return AssertionFailure() << "claims " << parts[1];
  // The name check above guarantees that iat exists, so find can be dereferenced. Its value is not
  // compared with the clock.
  if (!json::getString(*claims, "jti") || claims->find("iat")->getInt() == nullptr)
    return AssertionFailure() << "jti or iat";
  if (json::getString(*claims, "htm") != expected.htm) return AssertionFailure() << "htm";
  if (json::getString(*claims, "htu") != expected.htu)
    return AssertionFailure() << "htu " << json::getString(*claims, "htu").value_or("(none)");
  if (expected.nonce && json::getString(*claims, "nonce") != *expected.nonce)
    return AssertionFailure() << "nonce " << json::getString(*claims, "nonce").value_or("(none)");
  if (expected.ath && json::getString(*claims, "ath") != *expected.ath) return AssertionFailure() << "ath";
  // Moves the documents out, so it has to come after the last check that reads them.
  if (out) *out = Proof{std::move(*header), std::move(*claims)};
  return AssertionSuccess();
}

std::string referenceAth(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return base64::encodeUrl(std::span<const uint8_t>(digest, sizeof digest));
}

}  // namespace kelvarin::oauth::testing
