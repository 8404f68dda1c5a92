/*
 * Text helpers for the OAuth requests: percent-encoding, the client id for loopback redirects, and
 * base64url in both directions for secret bytes, with the plain intermediate text zeroed after
 * encoding.
 */
#include "src/engine/oauth_encoding.hpp"

#include "platform/base64.hpp"
#include "protocol/internal/oauth/percent_encoding.hpp"
#include "src/engine/oauth_errors.hpp"

namespace kelvarin::oauth {

std::string pctEncode(std::string_view text) {
  std::string out;
  primitives::percentEncode(out, text);
  return out;
}

std::string loopbackClientId(std::string_view redirect_uri, std::string_view scope) {
  std::string id = "http://localhost?redirect_uri=";
  primitives::percentEncode(id, redirect_uri);
  id += "&scope=";
  primitives::percentEncode(id, scope);
  return id;
}

Secret b64urlEncode(std::span<const uint8_t> bytes) {
  std::string text = base64::encodeUrl(bytes);
  Secret out(text);
  secureZero(text.data(), text.size());
  return out;
}

Result<crypto::Keypair> keypairFromStored(std::string_view text) {
  // The size computed from the text rejects a wrong length before any decoding; the check after
  // decoding catches text that fails to decode or yields another size.
  if (base64::decodedSizeUrl(text) != crypto::kSecretKeySize) return errors::InvalidStoredKey;
  Secret raw;  // zeroed on every path
  if (!base64::decodeUrl(text, raw) || raw.size() != crypto::kSecretKeySize) return errors::InvalidStoredKey;
  return crypto::Keypair::fromSecretKey(crypto::KeyType::p256, raw.bytes());
}

}  // namespace kelvarin::oauth
