/*
 * Checks the text conversions of the OAuth engine, with no server involved: percent encoding and
 * the form and client id built on the same escapes, the stored form of a private key, and the URL
 * and method names a proof carries. Expected strings are written out in full, and the round-trip
 * key comes from OpenSSL, so the engine's key derivation is not measured against itself.
 */
#include "src/engine/oauth.hpp"

#include "platform/base64.hpp"
#include "protocol/internal/crypto/errors.hpp"
#include "tests/crypto/openssl_reference.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kelvarin::oauth {
namespace {

// Encoding works on bytes, not characters: C3 A9 becomes two escapes, and FF, which is not valid
// UTF-8, is still encoded. Hex digits are upper case and a space becomes %20, not a plus sign.
TEST(PctEncode, CopiesUnreservedBytesAndEncodesTheRest) {
  struct Case {
    std::string_view text, encoded;
  };
  constexpr Case kCases[] = {
      {"a b&c/~", "a%20b%26c%2F~"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+=?#%", "%2B%3D%3F%23%25"},
      {"\xC3\xA9\x01\xFF", "%C3%A9%01%FF"},
      {"", ""},
  };
  for (auto [text, encoded] : kCases) EXPECT_EQ(pctEncode(text), encoded) << text;
  // Names are encoded as well as values, so the = inside x=y cannot be taken for the separator.
  EXPECT_EQ(primitives::formEncode({{"a", "1"}, {"b c", "x=y"}}).view(), "a=1&b%20c=x%3Dy");
}

TEST(LoopbackClientId, IsLocalhostWithTheEncodedRedirectAndScope) {
  struct Case {
    std::string_view redirect_uri, scope, id;
  };
  // With an empty scope the parameter stays, and the id ends in a bare "&scope=".
  constexpr Case kCases[] = {
      {"http://127.0.0.1:8080/callback", "atproto transition:generic",
       "http://localhost?redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2Fcallback&scope=atproto%20transition%3Ageneric"},
      {"http://[::1]/cb", "", "http://localhost?redirect_uri=http%3A%2F%2F%5B%3A%3A1%5D%2Fcb&scope="},
  };
  for (auto [redirect_uri, scope, id] : kCases) EXPECT_EQ(loopbackClientId(redirect_uri, scope), id);
  EXPECT_EQ(kDefaultScope, "atproto transition:generic");
  EXPECT_EQ(kUserAgent, "godot-kelvarin/0.0.1");
}

TEST(StoredKey, RoundTripsThroughBase64Url) {
  auto reference = crypto::testing::generateKey(crypto::KeyType::p256);
  Secret text = b64urlEncode(reference.secret);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, with no padding added.
  EXPECT_EQ(text.size(), 43u);
  EXPECT_EQ(text.view().find_first_of("+/="), std::string_view::npos);
  auto keypair = keypairFromStored(text.view());
  ASSERT_TRUE(keypair) << keypair.error();
  EXPECT_EQ(keypair->key_type, crypto::KeyType::p256);
  EXPECT_EQ(keypair->secret_key, reference.secret);
  // The text holds the secret alone, so the public key has to be derived again and must equal
  // OpenSSL's.
  EXPECT_EQ(keypair->uncompressedPublicKey().value(), reference.public_key);
}

TEST(StoredKey, RefusesWhatIsNotThirtyTwoBytesOfBase64Url) {
  std::array<uint8_t, 32> ones{};
  ones.fill(0x11);
  const std::string good = base64::encodeUrl(ones);  // "ERER...EQ" style, 43 characters
  const std::string zeros = base64::encodeUrl(std::array<uint8_t, 32>{});
  struct Case {
    std::string name, text;
    Error error;
  };
  // Near misses made from a good text. For the stray low bits: 42 characters hold 252 bits, so the
  // 43rd holds the last 4 and two bits that must be zero. R stands for 010001, whose lowest bit is
  // set.
  const Case kCases[] = {
      {"padded", good + "=", errors::InvalidStoredKey},
      {"standard alphabet", "+" + good.substr(1), errors::InvalidStoredKey},
      {"31 bytes", base64::encodeUrl(std::array<uint8_t, 31>{1}), errors::InvalidStoredKey},
      {"33 bytes", base64::encodeUrl(std::array<uint8_t, 33>{1}), errors::InvalidStoredKey},
      {"stray low bits", good.substr(0, 42) + "R", errors::InvalidStoredKey},
      {"white space", good.substr(0, 42) + " ", errors::InvalidStoredKey},
      {"empty", "", errors::InvalidStoredKey},
      {"all zero", zeros, crypto::errors::InvalidSecretKey},
  };
  // The unchanged text must load first, or the refusals of its variants would prove nothing.
  ASSERT_TRUE(keypairFromStored(good));
  for (const auto& c : kCases) {
    auto keypair = keypairFromStored(c.text);
    ASSERT_FALSE(keypair) << c.name;
    EXPECT_EQ(keypair.error(), c.error) << c.name;
  }
}

// Whichever of ? and # comes first ends the htu, so in "#f?x=1" the cut falls at the #. A trailing
// ? with nothing after it is dropped too.
TEST(Htu, IsTheUrlBeforeItsQueryOrFragment) {
  struct Case {
    std::string_view url, htu;
  };
  constexpr Case kCases[] = {
      {"https://pds.example/xrpc/a.b?x=1#f", "https://pds.example/xrpc/a.b"},
      {"https://pds.example/xrpc/a.b#f?x=1", "https://pds.example/xrpc/a.b"},
      {"https://pds.example/xrpc/a.b#f", "https://pds.example/xrpc/a.b"},
      {"https://pds.example/xrpc/a.b", "https://pds.example/xrpc/a.b"},
      // Verbatim: nothing is normalised.
      {"HTTPS://PDS.example:443/a/../b?", "HTTPS://PDS.example:443/a/../b"},
  };
  for (auto [url, htu] : kCases) EXPECT_EQ(htuOf(url), htu) << url;
  EXPECT_EQ(methodStr(Client::Method::GET), "GET");
  EXPECT_EQ(methodStr(Client::Method::POST), "POST");
}

}  // namespace
}  // namespace kelvarin::oauth
