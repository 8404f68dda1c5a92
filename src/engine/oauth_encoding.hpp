// The small texts of the OAuth client: percent-encoding (RFC 3986 unreserved bytes copied, every
// other byte %XX upper case, a space %20), the loopback client id, and the stored DPoP key as
// base64url without padding and back.
#pragma once

#include "platform/error.hpp"
#include "platform/secret.hpp"
#include "protocol/internal/crypto/keypair.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::oauth {

// Same output as primitives::percentEncode.
std::string pctEncode(std::string_view text);

// "http://localhost?redirect_uri=<pct>&scope=<pct>": no port, no path.
std::string loopbackClientId(std::string_view redirect_uri, std::string_view scope);

// base64url without padding (32 bytes give 43 characters). A Secret: it encodes the DPoP key.
Secret b64urlEncode(std::span<const uint8_t> bytes);

// A P-256 key from the text b64urlEncode wrote: InvalidStoredKey unless it decodes to exactly
// 32 bytes, else the errors of Keypair::fromSecretKey.
Result<crypto::Keypair> keypairFromStored(std::string_view text);

}  // namespace kelvarin::oauth
