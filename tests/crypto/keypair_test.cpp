/*
 * Checks key pairs, signatures and JWKs against sources outside the code under test: published
 * vectors, OpenSSL's keys and verifier, and thumbprint input written out by hand. Byte results go
 * through hex so that a mismatch prints as readable text. The signing tests rest on one property:
 * a secret, curve and message give one fixed signature of 64 bytes, r and then s, from any copy on
 * any thread. The range tests fix where a bad secret is noticed: a wrong length when the key is
 * made, a value at or above the curve's order only when the key is used.
 */
#include "protocol/internal/crypto/keypair.hpp"

#include "openssl_reference.hpp"
#include "platform/base64.hpp"
#include "protocol/internal/crypto/big_endian.hpp"
#include "protocol/internal/crypto/curve.hpp"
#include "protocol/internal/crypto/errors.hpp"
#include "protocol/internal/crypto/jwt.hpp"
#include "protocol/internal/crypto/rfc6979.hpp"
#include "protocol/internal/crypto/sha256.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvarin::crypto {
namespace {

// Its first byte, C9, is below the FF that both orders begin with, so the one secret is in range
// on either curve.
constexpr Bytes32 kRfcSecret = fromHex("C9A33FD42F18C48941B41A0696DA0F935378B36705BD3DBEF819BBB771F86744");
constexpr Bytes32 kOne = fromHex("0000000000000000000000000000000000000000000000000000000000000001");

// Writes upper-case digits, high half of the byte first, because the results are compared as text
// with the upper-case constants here: 0x4F becomes "4F".
std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// For secrets that fromSecretKey accepts. EXPECT_TRUE only records a refusal and does not return,
// so a test about refused secrets calls fromSecretKey itself.
Keypair keyOf(KeyType type, std::span<const uint8_t> secret) {
  auto key = Keypair::fromSecretKey(type, secret);
  EXPECT_TRUE(key) << "secret refused";
  return *key;
}

// RFC 6979 appendix A.2.5 (P-256, SHA-256); the s of "sample" is the RFC's s folded to n - s.
// The secp256k1 rows are the same secret and messages, signed by OpenSSL's deterministic ECDSA.
struct Vector {
  KeyType curve;
  // An empty k means the nonce is not checked for that row; r and s are compared for every row.
  std::string_view message, k, r, s;
};
const Vector kVectors[] = {
    {KeyType::p256, "sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
     "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
     "0834E36AD29A83BF2BC9385E491D6099C8FDF9D1ED67AA7EA5F51F93782857A9"},
    {KeyType::p256, "test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
     "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
     "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    {KeyType::secp256k1, "sample", "",
     "432310E32CB80EB6503A26CE83CC165C783B870845FB8AAD6D970889FCD7A6C8",
     "530128B6B81C548874A6305D93ED071CA6E05074D85863D4056CE89B02BFAB69"},
    {KeyType::secp256k1, "test", "",
     "F2ADCEA7139057BE6409855EE96D008E0E5B5F532333EC17448E26A36F47BCB2",
     "570C9D342779B40F513C0D75CBF93E3F3DE7B01F6593F17BFC2EE87151414D64"},
};

TEST(DeterministicSignature, ReproducesTheKnownVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.message);
    if (!v.k.empty()) {
      // The nonce is derived from the secret, the message digest and the curve's order. Checking
      // it before the signature tells a fault in the derivation from one in the curve arithmetic.
      Rfc6979 nonces(kRfcSecret, sha256(v.message), curve::order(v.curve));
      Bytes32 k{};
      ASSERT_TRUE(nonces.next(k));
      EXPECT_EQ(hex(k), v.k);
    }
    auto signature = keyOf(v.curve, kRfcSecret).sign(v.message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(hex(std::span(signature->bytes).first(32)), v.r);
    EXPECT_EQ(hex(std::span(signature->bytes).subspan(32)), v.s);
  }
}

TEST(DeterministicSignature, RfcPublicKeyIsDerived) {
  auto point = keyOf(KeyType::p256, kRfcSecret).uncompressedPublicKey();
  ASSERT_TRUE(point);
  // The point is 65 bytes: the tag 0x04 for the uncompressed form, x in bytes 1 to 32 and y in
  // bytes 33 to 64.
  EXPECT_EQ((*point)[0], 0x04);
  EXPECT_EQ(hex(std::span(*point).subspan(1, 32)), "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6");
  EXPECT_EQ(hex(std::span(*point).subspan(33)), "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
}

TEST(CurveOrder, MatchesOpenSsl) {
  for (auto curve : {KeyType::p256, KeyType::secp256k1})
    EXPECT_EQ(curve::order(curve), testing::groupOrder(curve));
}

// Keys from OpenSSL's own generator: the derived public key must be OpenSSL's, every signature
// must verify, repeat itself exactly, and keep s in the lower half of the order.
TEST(Signature, VerifiesRepeatsAndStaysLowOverRandomKeys) {
  constexpr int kRounds = 150;
  for (auto curve : {KeyType::p256, KeyType::secp256k1}) {
    // For a valid s, n - s is valid too, and since n is odd exactly one of them is at most n / 2
    // rounded down. With n = 7 the half is 3, so s = 5 would be folded to 2.
    const Bytes32 half = shiftRightOne(curve::order(curve));
    for (int round = 0; round < kRounds; ++round) {
      auto reference = testing::generateKey(curve);
      Keypair key = keyOf(curve, reference.secret);
      auto point = key.uncompressedPublicKey();
      ASSERT_TRUE(point);
      ASSERT_EQ(*point, reference.public_key);

      // Lengths run from 0 to 96, and the first 53 of them come twice in 150 rounds. That covers
      // the empty message and messages longer than SHA-256's 64-byte block.
      std::string message(static_cast<size_t>(round % 97), '\0');
      ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(message.data()), static_cast<int>(message.size())), 1);
      auto first = key.sign(message);
      auto second = key.sign(message);
      ASSERT_TRUE(first && second);
      EXPECT_EQ(*first, *second);
      std::array<uint8_t, 32> s{};
      std::copy_n(first->bytes.begin() + 32, 32, s.begin());
      // Not greater, rather than less: an s equal to the half is allowed.
      EXPECT_FALSE(jwt::bigEndianGt(s, half)) << hex(s);
      EXPECT_TRUE(testing::verify(curve, *point, message, *first)) << round;
    }
  }
}

TEST(Signature, VerifierRejectsATamperedMessageOrSignature) {
  for (auto curve : {KeyType::p256, KeyType::secp256k1}) {
    Keypair key = keyOf(curve, kRfcSecret);
    auto point = key.uncompressedPublicKey();
    auto signature = key.sign("sample");
    ASSERT_TRUE(point && signature);
    EXPECT_TRUE(testing::verify(curve, *point, "sample", *signature));
    EXPECT_FALSE(testing::verify(curve, *point, "samplf", *signature));
    Signature flipped = *signature;
    // Byte 40 lies in the second half of the signature, so this changes s by one bit and leaves r
    // as it was.
    flipped.bytes[40] ^= 0x01;
    EXPECT_FALSE(testing::verify(curve, *point, "sample", flipped));
  }
}

TEST(Signature, DifferentCurvesAndMessagesGiveDifferentSignatures) {
  auto p256 = keyOf(KeyType::p256, kRfcSecret).sign("sample");
  auto k1 = keyOf(KeyType::secp256k1, kRfcSecret).sign("sample");
  // The trailing space makes it another message; it must not be trimmed before hashing.
  auto other = keyOf(KeyType::p256, kRfcSecret).sign("sample ");
  ASSERT_TRUE(p256 && k1 && other);
  EXPECT_NE(*p256, *k1);
  EXPECT_NE(*p256, *other);
}

// A key's arithmetic is made once and shared by its copies: copies signing on several threads
// at once must give the one deterministic signature, and outlive the key they were copied from.
TEST(Signature, CopiesSignTheSameOnSeveralThreads) {
  constexpr int kThreads = 4, kRounds = 20;
  std::optional<Keypair> original = keyOf(KeyType::p256, kRfcSecret);
  auto expected = original->sign("sample");
  ASSERT_TRUE(expected);
  std::vector<Keypair> copies(kThreads, *original);
  // The original goes before any thread starts, so the copies must keep the shared arithmetic
  // alive by themselves.
  original.reset();
  // Each thread writes only its own element, which needs no lock. The counts are read after join,
  // which makes the writes visible here.
  std::vector<int> matches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto signature = copies[static_cast<size_t>(t)].sign("sample");
        if (signature && *signature == *expected) ++matches[static_cast<size_t>(t)];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int m : matches) EXPECT_EQ(m, kRounds);
}

// fromHex gives a fixed array, but the cases need vectors, since some of their secrets are 31 or
// 33 bytes long.
std::vector<uint8_t> bytesOf(std::string_view hex_text) {
  auto fixed = fromHex(hex_text);
  return {fixed.begin(), fixed.end()};
}

// Secrets at the edges of the scalar range, for both curves.
struct SecretCase {
  KeyType curve;
  std::vector<uint8_t> secret;
  bool accepted;         // by fromSecretKey
  Error public_key;      // from uncompressedPublicKey; empty when it succeeds
};
std::vector<SecretCase> secretCases() {
  const auto p256_n = std::vector<uint8_t>(curve::kP256Order.begin(), curve::kP256Order.end());
  const auto k1_n = std::vector<uint8_t>(curve::kSecp256k1Order.begin(), curve::kSecp256k1Order.end());
  // Subtracting from the last byte alone is enough: the orders end in 0x51 and 0x41, so there is
  // never a borrow.
  auto minusOne = [](std::vector<uint8_t> n) { n.back() -= 1; return n; };
  // The largest 32-byte value, above both orders.
  const std::vector<uint8_t> all_ones(32, 0xFF);
  return {
      {KeyType::p256, std::vector<uint8_t>(32, 0), false, {}},
      {KeyType::secp256k1, std::vector<uint8_t>(32, 0), false, {}},
      {KeyType::p256, std::vector<uint8_t>(31, 1), false, {}},
      {KeyType::p256, std::vector<uint8_t>(33, 1), false, {}},
      {KeyType::p256, bytesOf("0000000000000000000000000000000000000000000000000000000000000001"), true, {}},
      {KeyType::p256, minusOne(p256_n), true, {}},
      {KeyType::p256, p256_n, true, errors::NonCanonical},
      {KeyType::p256, all_ones, true, errors::NonCanonical},
      {KeyType::secp256k1, minusOne(k1_n), true, {}},
      {KeyType::secp256k1, k1_n, true, errors::NonCanonical},
      // Valid on secp256k1, whose order is larger, but not on P-256.
      {KeyType::p256, k1_n, true, errors::NonCanonical},
  };
}

TEST(SecretKey, RangeIsCheckedWhereTheKeyIsUsed) {
  for (const auto& c : secretCases()) {
    SCOPED_TRACE(hex(c.secret));
    auto key = Keypair::fromSecretKey(c.curve, c.secret);
    ASSERT_EQ(bool(key), c.accepted);
    if (!key) {
      EXPECT_EQ(key.error(), errors::InvalidSecretKey);
      // signEcdsa takes the raw secret without a Keypair, so it has to refuse the same secrets by
      // itself. The two message bytes have no meaning.
      EXPECT_EQ(jwt::signEcdsa(c.curve, std::vector<uint8_t>{1, 2}, c.secret).error(), errors::InvalidSecretKey);
      continue;
    }
    auto point = key->uncompressedPublicKey();
    auto jwk = key->jwk();
    auto signature = key->sign("m");
    // An empty error marks a secret in range, for which all three uses must succeed.
    if (c.public_key == Error{}) {
      EXPECT_TRUE(point && jwk && signature);
      // EXPECT_TRUE does not stop the test, so the values are checked again before they are
      // dereferenced.
      if (point && signature) {
        EXPECT_TRUE(testing::verify(c.curve, *point, "m", *signature));
      }
    } else {
      ASSERT_FALSE(point);
      EXPECT_EQ(point.error(), c.public_key);
      ASSERT_FALSE(jwk);
      EXPECT_EQ(jwk.error(), c.public_key);
      ASSERT_FALSE(signature);
      // The same out-of-range secret gives two different errors: NonCanonical from the public-key
      // calls, InvalidSecretKey from signing. A caller that tells errors apart has to know both.
      EXPECT_EQ(signature.error(), errors::InvalidSecretKey);
    }
  }
}

TEST(SecretKey, AlgorithmFollowsTheCurve) {
  EXPECT_EQ(keyOf(KeyType::p256, kOne).algorithm(), Algorithm::ES256);
  EXPECT_EQ(keyOf(KeyType::secp256k1, kOne).algorithm(), Algorithm::ES256K);
  EXPECT_EQ(algorithmName(Algorithm::ES256), "ES256");
  EXPECT_EQ(algorithmName(Algorithm::ES256K), "ES256K");
}

// The secret 1 gives the curve's base point; "kid" was computed outside this code base from
// RFC 7638's definition.
struct BasePointJwk {
  KeyType curve;
  std::string_view jwk;
};
constexpr BasePointJwk kBasePointJwks[] = {
    {KeyType::p256,
     R"({"kty":"EC","crv":"P-256","x":"axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpY",)"
     R"("y":"T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU","kid":"xx0BcA-wMohw8atYDJOe6peGModklG2wRHBlXHMvl0M",)"
     R"("use":"sig","alg":"ES256"})"},
    {KeyType::secp256k1,
     R"({"kty":"EC","crv":"secp256k1","x":"eb5mfvncu6xVoGKVzocLBwKb_NstzijZWfKBWxb4F5g",)"
     R"("y":"SDradyajxGVdpPv8DhEIqP0XtEimhVQZnEfQj_sQ1Lg","kid":"2JF8vg9etJzjFwZwmkvhBLLZ0bfMVVOPivYR5lFtcec",)"
     R"("use":"sig","alg":"ES256K"})"},
};

TEST(Jwk, SecretOneGivesTheBasePoint) {
  for (auto [curve, expected] : kBasePointJwks) {
    auto jwk = keyOf(curve, kOne).jwk();
    ASSERT_TRUE(jwk);
    // Compared as text, so the order of the members and the absence of spaces are part of what is
    // fixed here.
    EXPECT_EQ(*jwk, expected);
  }
}

// For keys from OpenSSL: coordinates from OpenSSL's public point, thumbprint input written
// out by hand in RFC 7638's member order.
TEST(Jwk, KidIsTheThumbprintOfTheSameKey) {
  for (auto curve : {KeyType::p256, KeyType::secp256k1}) {
    for (int round = 0; round < 5; ++round) {
      auto reference = testing::generateKey(curve);
      const auto x = base64::encodeUrl(std::span<const uint8_t>(reference.public_key).subspan(1, 32));
      const auto y = base64::encodeUrl(std::span<const uint8_t>(reference.public_key).subspan(33, 32));
      const std::string crv = curve == KeyType::p256 ? "P-256" : "secp256k1";
      // The thumbprint covers only the required members, in alphabetical order and without spaces.
      // This differs from the JWK below, which starts with "kty" and adds "kid", "use" and "alg";
      // hashing that text instead would give another kid.
      const std::string input = "{\"crv\":\"" + crv + "\",\"kty\":\"EC\",\"x\":\"" + x + "\",\"y\":\"" + y + "\"}";
      const auto kid = base64::encodeUrl(sha256(input));
      const std::string alg = curve == KeyType::p256 ? "ES256" : "ES256K";
      auto jwk = keyOf(curve, reference.secret).jwk();
      ASSERT_TRUE(jwk);
      EXPECT_EQ(*jwk, "{\"kty\":\"EC\",\"crv\":\"" + crv + "\",\"x\":\"" + x + "\",\"y\":\"" + y +
                          "\",\"kid\":\"" + kid + "\",\"use\":\"sig\",\"alg\":\"" + alg + "\"}");
      // 32 bytes are 256 bits, which need 43 characters of 6 bits when no padding is written. A
      // coordinate that begins with zero bytes must keep them, or it would come out shorter.
      EXPECT_EQ(x.size(), 43u);
      EXPECT_EQ(kid.size(), 43u);
    }
  }
}

struct GtCase {
  std::string_view a, b;
  // Strictly greater: equal numbers give false. The second row is half the P-256 order compared
  // with itself, which is why an s exactly at the bound is not folded.
  bool greater;
};
constexpr GtCase kGtCases[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000", false},
    {"7FFFFFFF800000007FFFFFFFFFFFFFFFDE737D56D38BCF4279DCE5617E3192A8",
     "7FFFFFFF800000007FFFFFFFFFFFFFFFDE737D56D38BCF4279DCE5617E3192A8", false},
    {"0000000000000000000000000000000000000000000000000000000000000002",
     "0000000000000000000000000000000000000000000000000000000000000001", true},
    {"0000000000000000000000000000000000000000000000000000000000000001",
     "0000000000000000000000000000000000000000000000000000000000000002", false},
    // The first differing byte decides, whatever follows.
    {"0100000000000000000000000000000000000000000000000000000000000000",
     "00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", true},
    {"00FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
     "0100000000000000000000000000000000000000000000000000000000000000", false},
    {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE", true},
};

TEST(BigEndianGt, ComparesAsUnsignedBigEndianNumbers) {
  for (auto [a, b, greater] : kGtCases) EXPECT_EQ(jwt::bigEndianGt(fromHex(a), fromHex(b)), greater) << a << " " << b;
}

TEST(LowS, BoundIsHalfTheOrderRoundedDown) {
  // The order is odd, so the shift drops its last bit, and each byte takes in the low bit of the
  // one before it. The order's final bytes 63 25 51 thus end in 92 A8: 0x51 shifted is 0x28, and
  // the odd 0x25 adds 0x80.
  EXPECT_EQ(hex(shiftRightOne(curve::kP256Order)), "7FFFFFFF800000007FFFFFFFFFFFFFFFDE737D56D38BCF4279DCE5617E3192A8");
  EXPECT_EQ(hex(shiftRightOne(curve::kSecp256k1Order)), "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0");
}

TEST(Base64Url, SignatureAndDigestLengths) {
  // 64 bytes are 512 bits, or 85.3 groups of six, so 86 characters without padding.
  EXPECT_EQ(jwt::base64UrlEncode(std::array<uint8_t, 64>{}).size(), 86u);
  EXPECT_EQ(jwt::base64UrlEncode(std::array<uint8_t, 32>{}).size(), 43u);
  // These bytes split into the six-bit values 62, 63, 62, 63, exactly the two for which the URL
  // alphabet has "-" and "_" in place of "+" and "/".
  EXPECT_EQ(jwt::base64UrlEncode(std::array<uint8_t, 3>{0xFB, 0xFF, 0xBF}), "-_-_");
}

}  // namespace
}  // namespace kelvarin::crypto
