/*
 * Pins the base64 codec in its standard and URL-safe forms: exact output, strict refusal of other
 * spellings, and sizes computed ahead of decoding. Two tables drive the main tests, and a case is
 * added as a row.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::base64 {
namespace {

struct RoundTrip { std::string_view bytes, standard, url; };
// The rows cover each remainder of length modulo three. The last one packs into the digits 62, 63,
// 62, 63, where the two alphabets differ.
constexpr RoundTrip kRoundTrips[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
};

TEST(Base64, EncodesAndDecodesBothAlphabets) {
  for (auto [bytes, standard, url] : kRoundTrips) {
    EXPECT_EQ(encode(bytes), standard);
    EXPECT_EQ(encodeUrl(bytes), url);
    std::string out;
    ASSERT_TRUE(decode(standard, out)) << standard;
    EXPECT_EQ(out, bytes);
    // `out` still holds the first result, so this also checks that decoding replaces the old
    // content.
    ASSERT_TRUE(decodeUrl(url, out)) << url;
    EXPECT_EQ(out, bytes);
  }
}

struct Refused { std::string_view text; bool url; Error error; };
// Length is checked before characters: the line break in a text of 9 gives InvalidPadding, in one
// of 8 InvalidCharacter. "Zh==" fails because h is 33, binary 100001, and its low four bits must
// be zero.
const Refused kRefused[] = {
    {"Zm9", false, errors::InvalidPadding},       // length not a multiple of four
    {"Zg=a", false, errors::InvalidPadding},      // "=" in the middle
    {"Z===", false, errors::InvalidPadding},
    {"====", false, errors::InvalidPadding},
    {"Zm9v\nYmFy", false, errors::InvalidPadding},  // a line break makes the length odd
    {"Zm9\nYmFy", false, errors::InvalidCharacter},
    {"Zm 9", false, errors::InvalidCharacter},
    {"-_-_", false, errors::InvalidCharacter},    // URL digits in the standard alphabet
    {"Zh==", false, errors::InvalidPadding},      // stray low bits
    {"Zg==", true, errors::InvalidPadding},       // URL-safe refuses "="
    {"Zm9vY", true, errors::InvalidPadding},      // impossible length
    {"+/+/", true, errors::InvalidCharacter},
    {"Zh", true, errors::InvalidPadding},
};

TEST(Base64, RefusesAnythingButTheCanonicalForm) {
  for (const auto& c : kRefused) {
    std::string out;
    auto r = c.url ? decodeUrl(c.text, out) : decode(c.text, out);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Base64, DecodedSizeIsKnownBeforeDecoding) {
  EXPECT_EQ(decodedSize("Zm9vYg=="), 4u);
  EXPECT_EQ(decodedSize("Zm9vYmE="), 5u);
  EXPECT_EQ(decodedSize("Zm9vY"), std::nullopt);
  // 43 digits carry 258 bits: 32 whole bytes and 2 spare bits.
  EXPECT_EQ(decodedSizeUrl(std::string(43, 'A')), 32u);
}

TEST(Base64, DecodesIntoASecret) {
  Secret out;
  ASSERT_TRUE(decodeUrl("AAECAw", out));
  // The explicit length is needed because the expected bytes start with a NUL.
  EXPECT_EQ(out.view(), std::string_view("\0\1\2\3", 4));
}

}  // namespace
}  // namespace kelvarin::base64
