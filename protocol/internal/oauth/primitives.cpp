#include "protocol/internal/oauth/primitives.hpp"

#include "platform/base64.hpp"
#include "platform/json/writer.hpp"
#include "protocol/internal/crypto/jwt.hpp"
#include "protocol/internal/crypto/random.hpp"
#include "protocol/internal/crypto/sha256.hpp"

#include <array>
#include <chrono>

namespace kelvarin::primitives {

namespace {

constexpr size_t kStateBytes = 16;
constexpr size_t kJtiBytes = 16;
constexpr size_t kVerifierBytes = 32;

constexpr std::string_view kDpopType = "dpop+jwt";

template <size_t N>
std::string randomText() {
  std::array<uint8_t, N> bytes{};
  crypto::fillRandom(bytes);
  std::string text = crypto::jwt::base64UrlEncode(bytes);
  secureZero(bytes.data(), bytes.size());
  return text;
}

std::string digestText(std::string_view text) {
  return crypto::jwt::base64UrlEncode(crypto::sha256(text));
}

}  // namespace

Result<std::string> createJwt(std::string_view header_json, std::string_view payload_json,
                              const crypto::Keypair& keypair) {
  std::string token = base64::encodeUrl(header_json);
  token += '.';
  token += base64::encodeUrl(payload_json);
  auto signature = keypair.sign(token);
  if (!signature) return signature.error();
  token += '.';
  token += crypto::jwt::base64UrlEncode(signature->bytes);
  return {boost::system::in_place_value, std::move(token)};
}

Result<std::string> createDpopProof(const crypto::Keypair& keypair, std::string_view htm,
                                    std::string_view htu, std::optional<std::string_view> nonce,
                                    std::optional<std::string_view> ath) {
  auto jwk = keypair.jwk();
  if (!jwk) return jwk.error();
  const std::string jti = generateJti();
  const int64_t iat = timestamp();

  std::string header;
  json::Writer<std::string>(header)
      .beginObject()
      .member("typ", kDpopType)
      .member("alg", crypto::algorithmName(keypair.algorithm()))
      .key("jwk")
      .raw(*jwk)
      .endObject();

  std::string claims;
  json::Writer<std::string> writer(claims);
  writer.beginObject().member("jti", jti).member("htm", htm).member("htu", htu).memberInt("iat", iat);
  if (nonce) writer.member("nonce", *nonce);
  if (ath) writer.member("ath", *ath);
  writer.endObject();

  return createJwt(header, claims, keypair);
}

std::string generateState() { return randomText<kStateBytes>(); }
std::string generateJti() { return randomText<kJtiBytes>(); }

Secret generatePkceVerifier() {
  std::string text = randomText<kVerifierBytes>();
  Secret verifier(text);
  secureZero(text.data(), text.size());
  return verifier;
}

std::string generatePkceChallenge(std::string_view verifier) { return digestText(verifier); }
std::string accessTokenHash(std::string_view access_token) { return digestText(access_token); }

int64_t timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return wholeSeconds(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace kelvarin::primitives
