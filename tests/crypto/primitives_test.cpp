/*
 * Tests the OAuth building blocks: signed tokens, DPoP proofs, digests, random values and
 * timestamps. Tokens are taken apart again by the helpers at the top: split cuts at the dots,
 * decode undoes base64url, open parses the two JSON parts, and verifies hands the signature to
 * OpenSSL, so the signing code is not judged by itself. Random and clock-based output cannot be
 * compared with fixed text, so those tests check length, alphabet, difference or a time range
 * instead.
 */
#include "protocol/internal/oauth/primitives.hpp"

#include "openssl_reference.hpp"
#include "platform/base64.hpp"
#include "platform/json/reader.hpp"
#include "protocol/internal/crypto/big_endian.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kelvarin::primitives {
namespace {

using crypto::KeyType;
using crypto::Keypair;

// One fixed secret serves both curves, so it has to stay within the range of each; the result is
// dereferenced without a check.
Keypair key(KeyType type = KeyType::p256) {
  static constexpr auto kSecret =
      crypto::fromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  return *Keypair::fromSecretKey(type, kSecret);
}

// Keeps empty parts, so n dots give n + 1 parts: "a..b" gives "a", "" and "b", and a token without
// dots comes back as a single part.
std::vector<std::string> split(std::string_view token) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = token.find('.', start)) != std::string_view::npos; start = dot + 1)
    parts.emplace_back(token.substr(start, dot - start));
  parts.emplace_back(token.substr(start));
  return parts;
}

// A decoding failure is recorded without stopping the test, and the caller still gets whatever is
// in the output string.
std::string decode(std::string_view part) {
  std::string out;
  EXPECT_TRUE(base64::decodeUrl(part, out)) << part;
  return out;
}

// Names come out in the order in which the object lists them, which lets tests pin the member
// order. A value that is not an object gives an empty list.
std::vector<std::string> memberNames(const json::Value& value) {
  std::vector<std::string> names;
  if (auto* object = value.getObject())
    for (const auto& member : *object) names.emplace_back(member.name);
  return names;
}

// Holds the decoded text beside the parsed form, because some checks are about the exact bytes,
// which parsing hides.
struct Proof {
  std::string header_text, claims_text;
  json::Document header, claims;
};

Proof open(std::string_view token) {
  auto parts = split(token);
  EXPECT_EQ(parts.size(), 3u);
  // The size check above does not stop the function, so this makes the three indexes below valid
  // even for a malformed token.
  parts.resize(3);
  // The signature is 64 bytes of r and s. Unpadded base64url writes 63 bytes as 84 characters and
  // the last byte as 2 more, giving 86.
  EXPECT_EQ(parts[2].size(), 86u);
  Proof proof{decode(parts[0]), decode(parts[1]), {}, {}};
  auto header = json::parse(proof.header_text);
  auto claims = json::parse(proof.claims_text);
  EXPECT_TRUE(header) << proof.header_text;
  EXPECT_TRUE(claims) << proof.claims_text;
  if (header) proof.header = std::move(*header);
  if (claims) proof.claims = std::move(*claims);
  return proof;
}

// The signed message is everything before the last dot, still encoded; decoding and re-encoding it
// first could change the bytes that were signed.
bool verifies(const Keypair& keypair, std::string_view token) {
  auto last = token.rfind('.');
  std::string signature_bytes = decode(token.substr(last + 1));
  crypto::Signature signature;
  // The copy below writes as many bytes as were decoded, so any other length has to be turned away
  // before it.
  if (signature_bytes.size() != signature.bytes.size()) return false;
  std::copy(signature_bytes.begin(), signature_bytes.end(), signature.bytes.begin());
  auto point = keypair.uncompressedPublicKey();
  return point && crypto::testing::verify(keypair.key_type, *point, token.substr(0, last), signature);
}

TEST(CreateJwt, MatchesAnIndependentlyMadeToken) {
  // Made with another ECDSA implementation (deterministic, low-S) for the secret 1.
  constexpr std::array<uint8_t, 32> kOne = crypto::fromHex(
      "0000000000000000000000000000000000000000000000000000000000000001");
  // Comparing the whole token, signature included, works only while signing is deterministic; a
  // random nonce would give different bytes on each run.
  auto token = createJwt(R"({"alg":"ES256","typ":"JWT"})", R"({"sub":"did:plc:abc","n":1})",
                         *Keypair::fromSecretKey(KeyType::p256, kOne));
  ASSERT_TRUE(token);
  EXPECT_EQ(*token,
            "eyJhbGciOiJFUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJkaWQ6cGxjOmFiYyIsIm4iOjF9."
            "9ZIUREW0ah-OA8EKoEWFVi_mgv30p_GHIfnIpH6ryQVJiitdL8aIOC_LungVDT2hWFExJ8iU1HxvwnFktpPdBA");
}

TEST(CreateJwt, RefusesAKeyTheCurveCannotUse) {
  std::array<uint8_t, 32> too_large{};
  // All bits set is above the group order of P-256, so it is no valid secret. Building the Keypair
  // still succeeds, and the refusal is expected from the calls that use it, each under its own
  // error name.
  too_large.fill(0xFF);
  auto token = createJwt("{}", "{}", *Keypair::fromSecretKey(KeyType::p256, too_large));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().name(), "InvalidSecretKey");
  auto proof = createDpopProof(*Keypair::fromSecretKey(KeyType::p256, too_large), "GET", "https://a", {}, {});
  ASSERT_FALSE(proof);
  EXPECT_EQ(proof.error().name(), "NonCanonical");
}

// An absent nonce or ath must leave its claim out altogether, while names lists the claims that
// remain, in their written order.
struct ClaimCase {
  std::optional<std::string_view> nonce, ath;
  std::vector<std::string> names;
};
const ClaimCase kClaimCases[] = {
    {{}, {}, {"jti", "htm", "htu", "iat"}},
    {"server-nonce", {}, {"jti", "htm", "htu", "iat", "nonce"}},
    {{}, "hash", {"jti", "htm", "htu", "iat", "ath"}},
    {"server-nonce", "hash", {"jti", "htm", "htu", "iat", "nonce", "ath"}},
    {"", {}, {"jti", "htm", "htu", "iat", "nonce"}},  // an empty nonce is still a nonce
    {"q\"uo\\te\x01", {}, {"jti", "htm", "htu", "iat", "nonce"}},
};

TEST(DpopProof, ClaimsInOrderWithOptionalNonceAndAth) {
  const std::string htu = "https://pds.example/xrpc/com.atproto.repo.getRecord";
  for (const auto& c : kClaimCases) {
    SCOPED_TRACE(c.nonce.value_or("<none>"));
    const Keypair keypair = key();
    // Clock readings on both sides bound iat without assuming how long signing takes; the bounds
    // are inclusive because all three may fall in the same second.
    const int64_t before = timestamp();
    auto token = createDpopProof(keypair, "POST", htu, c.nonce, c.ath);
    const int64_t after = timestamp();
    ASSERT_TRUE(token);
    EXPECT_TRUE(verifies(keypair, *token));
    Proof proof = open(*token);

    EXPECT_EQ(memberNames(proof.claims), c.names) << proof.claims_text;
    const auto* jti = proof.claims.find("jti");
    ASSERT_TRUE(jti && jti->getString());
    // 22 characters of unpadded base64url carry 16 bytes: 128 bits at 6 per character, rounded up.
    EXPECT_EQ(jti->getString()->size(), 22u);
    EXPECT_EQ(*proof.claims.find("htm")->getString(), "POST");
    EXPECT_EQ(*proof.claims.find("htu")->getString(), htu);
    // Written as it is: no escaped "/" in the URL.
    EXPECT_NE(proof.claims_text.find("\"htu\":\"" + htu + "\""), std::string::npos);
    const auto* iat = proof.claims.find("iat");
    ASSERT_TRUE(iat && iat->getInt()) << "iat must be a bare integer";
    EXPECT_GE(*iat->getInt(), before);
    EXPECT_LE(*iat->getInt(), after);
    if (c.nonce) {
      EXPECT_EQ(*proof.claims.find("nonce")->getString(), *c.nonce);
    }
    if (c.ath) {
      EXPECT_EQ(*proof.claims.find("ath")->getString(), *c.ath);
    }
    EXPECT_EQ(proof.claims.find("exp"), nullptr);
  }
}

TEST(DpopProof, HeaderEmbedsTheJwkAsAnObject) {
  for (auto [type, alg] : {std::pair{KeyType::p256, "ES256"}, std::pair{KeyType::secp256k1, "ES256K"}}) {
    const Keypair keypair = key(type);
    auto token = createDpopProof(keypair, "GET", "http://127.0.0.1:2583/xrpc/x", {}, {});
    ASSERT_TRUE(token);
    EXPECT_TRUE(verifies(keypair, *token));
    Proof proof = open(*token);
    EXPECT_EQ(memberNames(proof.header), (std::vector<std::string>{"typ", "alg", "jwk"}));
    EXPECT_EQ(*proof.header.find("typ")->getString(), "dpop+jwt");
    EXPECT_EQ(*proof.header.find("alg")->getString(), alg);
    auto jwk = keypair.jwk();
    ASSERT_TRUE(jwk);
    // Comparing the raw header proves that the JWK is spliced in as an object; as a quoted string
    // it would have escaped quotes and a different text.
    EXPECT_EQ(proof.header_text, R"({"typ":"dpop+jwt","alg":")" + std::string(alg) + R"(","jwk":)" + *jwk + "}");
  }
}

TEST(DpopProof, EveryProofHasAFreshJti) {
  auto first = createDpopProof(key(), "GET", "https://a.example/", {}, {});
  auto second = createDpopProof(key(), "GET", "https://a.example/", {}, {});
  ASSERT_TRUE(first && second);
  // Key, method and URL are the same in both proofs, so the identifier must differ by itself. Both
  // opened proofs are temporaries that live until the comparison ends.
  EXPECT_NE(*open(*first).claims.find("jti"), *open(*second).claims.find("jti"));
}

// RFC 7636 appendix B, and SHA-256 digests computed elsewhere.
TEST(Digests, PkceChallengeAndAccessTokenHash) {
  EXPECT_EQ(generatePkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The empty token is hashed like any other and is not an error.
  EXPECT_EQ(accessTokenHash(""), "47RZShq0AUHe-_QVuF-5JHggMiErx4AWiIRZM6nAtSU");
  EXPECT_EQ(accessTokenHash("access-token-123"), "mM93-ekzsdtq_R2UvrDZ51PVsQCZgXHepFc2JELB5Yl");
}

// Padding is refused, as "=" is not in the set. Empty text passes, so callers check the length
// separately.
bool isBase64Url(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

TEST(RandomValues, HaveTheirLengthsAlphabetAndDiffer) {
  struct Generator {
    const char* name;
    std::string (*make)();
    size_t size;
  };
  const Generator generators[] = {
      {"state", generateState, 22},
      {"jti", generateJti, 22},
      {"verifier", [] { return std::string(generatePkceVerifier().view()); }, 43},
  };
  for (const auto& g : generators) {
    const std::string a = g.make(), b = g.make();
    EXPECT_EQ(a.size(), g.size) << g.name;
    EXPECT_TRUE(isBase64Url(a)) << g.name << " " << a;
    EXPECT_NE(a, b) << g.name;
    std::string raw;
    EXPECT_TRUE(base64::decodeUrl(a, raw)) << g.name;
  }
}

struct SecondsCase {
  int64_t nanoseconds, seconds;
};
// Plain integer division would cut towards zero: -1'000'000'001 would give -1, where the floor is
// -2.
constexpr SecondsCase kSeconds[] = {
    {0, 0},
    {999'999'999, 0},
    {1'000'000'000, 1},
    {1'700'000'001'900'000'000, 1'700'000'001},  // 1.9 s past a whole second
    {-1, -1},                                     // before the epoch rounds down, not to zero
    {-1'000'000'000, -1},
    {-1'000'000'001, -2},
};

TEST(Timestamp, RoundsTowardsMinusInfinity) {
  for (auto [nanoseconds, seconds] : kSeconds) EXPECT_EQ(wholeSeconds(nanoseconds), seconds) << nanoseconds;
}

TEST(Timestamp, IsTheWallClockInSeconds) {
  using namespace std::chrono;
  const int64_t before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const int64_t now = timestamp();
  const int64_t after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace kelvarin::primitives
