/*
 * Checks percent-encoding both with hand-written pairs and with a sweep over all 256 byte values,
 * then checks the form bodies built on it. The tables put exact output beside the input, so a
 * change in hex case or in the escaping of spaces shows up as a string difference.
 */
#include "protocol/internal/oauth/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvarin::primitives {
namespace {

struct EncodeCase { std::string_view text, encoded; };
// The last row passes its length because the text starts with a zero byte; a string_view made from
// the bare literal would stop there and be empty.
const EncodeCase kEncoded[] = {
    {"", ""},
    {"AZaz09-._~", "AZaz09-._~"},
    {"x y", "x%20y"},
    {"a b&c/~", "a%20b%26c%2F~"},
    {"\xC3\xA9", "%C3%A9"},
    {"+=?#%", "%2B%3D%3F%23%25"},
    {std::string_view("\x00\x0A\x7F\xFF", 4), "%00%0A%7F%FF"},
};

TEST(PercentEncode, KeepsUnreservedAndEscapesEveryOtherByteInUpperCase) {
  for (auto [text, encoded] : kEncoded) {
    std::string fresh;
    percentEncode(fresh, text);
    EXPECT_EQ(fresh, encoded) << text;
    // The encoder must append, not overwrite, so that a longer text can be built in one buffer.
    std::string appended = "prefix:";
    percentEncode(appended, text);
    EXPECT_EQ(appended, "prefix:" + std::string(encoded));
    Secret secret;
    percentEncode(secret, text);
    EXPECT_EQ(secret.view(), encoded);
  }
}

TEST(IsUnreserved, MatchesTheRfc3986SetOverAllBytes) {
  const std::string_view unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  // An int counter, since a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    bool expected = unreserved.find(static_cast<char>(c)) != std::string_view::npos;
    EXPECT_EQ(isUnreserved(static_cast<uint8_t>(c)), expected) << c;
  }
}

TEST(PercentEncode, EscapesEveryByteOutsideTheUnreservedSet) {
  const std::string_view unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::string every;
  std::string expected;
  for (int c = 0; c < 256; ++c) {
    every.push_back(static_cast<char>(c));
    if (unreserved.find(static_cast<char>(c)) != std::string_view::npos) {
      expected.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the closing zero: 10 becomes %0A.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      expected += escaped;
    }
  }
  std::string out;
  percentEncode(out, every);
  EXPECT_EQ(out, expected);
}

struct FormCase { std::vector<FormField> fields; std::string_view body; };
// Spaces become %20, not a plus sign, and separators inside a name or value are escaped, so the
// only bare & and = are the ones that join fields. An empty value keeps its equals sign.
const FormCase kForms[] = {
    {{}, ""},
    {{{"a", "x y"}, {"b", "\xC3\xA9&="}}, "a=x%20y&b=%C3%A9%26%3D"},
    {{{"a", "1"}, {"b c", "x=y"}}, "a=1&b%20c=x%3Dy"},
    {{{"empty", ""}}, "empty="},
    {{{"first", ""}, {"second", "v"}}, "first=&second=v"},
    {{{"grant_type", "refresh_token"}, {"refresh_token", "a+b/c"}},
     "grant_type=refresh_token&refresh_token=a%2Bb%2Fc"},
};

TEST(FormEncode, JoinsEncodedPairsInOrder) {
  for (const auto& [fields, body] : kForms) EXPECT_EQ(formEncode(fields).view(), body) << body;
  EXPECT_EQ(formEncode({{"a", "x y"}, {"b", "z"}}).view(), "a=x%20y&b=z");
}

}  // namespace
}  // namespace kelvarin::primitives
