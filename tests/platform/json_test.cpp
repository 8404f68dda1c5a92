/*
 * Pins the JSON reader, the writer and the typed member mapping against each other. Tables list
 * how numbers are classified and which error each malformed text gives; parseOk feeds the tests
 * that expect a valid document. Writer tests parse their output again, and the typed tests go
 * through readTokens, which chains parsing and mapping as one result.
 */
#include "platform/json/reader.hpp"
#include "platform/json/typed.hpp"
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kelvarin::json {
namespace {

// Reports a refusal without ending the test. The Document is returned whole because the strings
// and arrays read from it live in its memory.
Document parseOk(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Document();
}

struct NumberCase { std::string_view text; Kind kind; };
// Whole numbers within int64 are integers; one step beyond either end they keep their text. A
// fraction or exponent makes a floating value unless it overflows a double, as 1e400 does. "-0" is
// floating because an integer cannot hold the sign of zero.
constexpr NumberCase kNumbers[] = {
    {"0", Kind::integer},
    {"9223372036854775807", Kind::integer},
    {"-9223372036854775808", Kind::integer},
    {"9223372036854775808", Kind::number_text},
    {"-9223372036854775809", Kind::number_text},
    {"1.0", Kind::floating},
    {"1e2", Kind::floating},
    {"-0", Kind::floating},
    {"-0.0", Kind::floating},
    {"1e400", Kind::number_text},
    {"-1e400", Kind::number_text},
    {"1e-400", Kind::floating},  // rounds to zero: still a finite double
};

TEST(JsonReader, ClassifiesNumbersAsScriptsSeeThem) {
  for (auto [text, kind] : kNumbers) {
    Document v = parseOk(text);
    EXPECT_EQ(v.kind(), kind) << text;
    if (kind == Kind::number_text) {
      EXPECT_EQ(v.getNumberText()->text, text);
    }
  }
  EXPECT_EQ(*parseOk("9223372036854775807").getInt(), INT64_MAX);
  EXPECT_EQ(*parseOk("-9223372036854775808").getInt(), INT64_MIN);
  // The sign bit is tested because -0.0 == 0.0 would pass for either sign.
  EXPECT_TRUE(std::signbit(*parseOk("-0").getFloat()));
  EXPECT_EQ(*parseOk("1e2").getFloat(), 100.0);
  EXPECT_EQ(parseOk("[1e400]").getArray()->front().getNumberText()->text, "1e400");
}

TEST(JsonReader, KeepsMemberOrderAndStructure) {
  // The names are deliberately out of alphabetical order, so a reader that sorted its members
  // would fail.
  Document v = parseOk(R"({"z":1,"a":[true,null,"x"],"m":{"k":"v"}})");
  const Object& o = *v.getObject();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].name, "z");
  EXPECT_EQ(o[1].name, "a");
  EXPECT_EQ(o[2].name, "m");
  EXPECT_EQ(o[1].value.getArray()->size(), 3u);
  EXPECT_TRUE((*o[1].value.getArray())[1].isNull());
  EXPECT_EQ(*o[2].value.find("k")->getString(), "v");
}

TEST(JsonReader, UnescapesStrings) {
  // The raw string leaves the escapes for the parser. The surrogates d83d and de00 join into
  // U+1F600, four bytes in UTF-8. The temporary Document lives until the comparison ends, so the
  // view stays valid.
  EXPECT_EQ(*parseOk(R"("a\"b\\c\u00e9\ud83d\ude00\n")").getString(), "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(*parseOk(" \"text\" \n").getString(), "text");
  EXPECT_EQ(*parseOk("true").getBool(), true);
}

struct Bad { std::string_view text; Error error; };
const Bad kBad[] = {
    {R"({"a":1,"a":2})", errors::DuplicateField},
    {R"({"a":1,"\u0061":2})", errors::DuplicateField},
    {R"([{"x":{"b":1,"b":1}}])", errors::DuplicateField},
    {R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"a":0})",
     errors::DuplicateField},
    {"", errors::UnexpectedEndOfInput},
    {"   ", errors::UnexpectedEndOfInput},
    {R"({"a":)", errors::UnexpectedEndOfInput},
    {R"([1,2)", errors::UnexpectedEndOfInput},
    {R"("abc)", errors::UnexpectedEndOfInput},
    {"[1,]", errors::SyntaxError},
    {"{a:1}", errors::SyntaxError},
    {"01", errors::SyntaxError},
    {"1.", errors::SyntaxError},
    {"+1", errors::SyntaxError},
    {"[1x]", errors::SyntaxError},
    {"tru", errors::SyntaxError},
    {"nul", errors::SyntaxError},
    {"[1] 2", errors::SyntaxError},
    {"{} x", errors::SyntaxError},
    {R"("a" 1)", errors::SyntaxError},
    {R"("a"x)", errors::SyntaxError},
    {R"(""[)", errors::SyntaxError},
    {R"("x"])", errors::SyntaxError},
    {"true false", errors::SyntaxError},
    {"null 1", errors::SyntaxError},
    {"\"\xe9\"", errors::SyntaxError},          // invalid UTF-8
    {"\"\xc3\x28\"", errors::SyntaxError},
    {"[\"\x01\"]", errors::SyntaxError},        // raw control character
};

TEST(JsonReader, RefusesMalformedTruncatedAndRepeated) {
  for (const auto& c : kBad) {
    auto v = parse(c.text);
    // Must end the test when a text is accepted, since there is no error to read below.
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

// 100000 open brackets must be refused without exhausting the stack, while 500 balanced levels
// must still parse. No particular error is pinned for the refusal.
TEST(JsonReader, SurvivesDeepNesting) {
  std::string deep(100000, '[');
  EXPECT_FALSE(parse(deep));
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(parse(ok));
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  std::string out;
  // The slash, the 0x7f byte and the UTF-8 pair must come through as they are; the quote, the
  // backslash and the control characters are escaped, with the short form where JSON has one.
  Writer<std::string>(out).beginObject().member("s", "q\"b\\c\x01\n\t/\xc3\xa9\x7f").memberInt("n", -5).endObject();
  EXPECT_EQ(out, "{\"s\":\"q\\\"b\\\\c\\u0001\\n\\t/\xc3\xa9\x7f\",\"n\":-5}");
  Document back = parseOk(out);
  EXPECT_EQ(*back.find("s")->getString(), "q\"b\\c\x01\n\t/\xc3\xa9\x7f");
}

TEST(JsonWriter, RoundTripsTheTree) {
  constexpr std::string_view texts[] = {
      R"({"b":[1,-0.0,1.5,1e400,"x",null,true,false,{}],"a":{"c":[]}})",
      R"([9223372036854775808,"\u0000"])",
  };
  for (auto text : texts) {
    Document v = parseOk(text);
    // Trees are compared instead of texts, since an equal value may be spelled differently. 1e400
    // and 9223372036854775808 survive because the tree keeps them as text.
    EXPECT_EQ(parseOk(write(v)), v) << text;
  }
  EXPECT_EQ(write(parseOk(R"({ "k" : [ 1 , 2 ] })")), R"({"k":[1,2]})");
}

TEST(JsonWriter, WritesIntoASecret) {
  Secret body;
  Writer<Secret>(body).beginObject().member("password", "hunter2").endObject();
  EXPECT_EQ(body.view(), R"({"password":"hunter2"})");
}

// The initial values of `active` and `count` are the defaults when those members are absent.
struct Tokens {
  std::string access;
  Secret refresh;
  std::optional<std::string> handle;
  bool active = true;
  int64_t count = 7;
};

// A parse error is passed on unchanged. The parsed document is gone when this returns, so the
// fields must own their text instead of holding views.
Result<Tokens> readTokens(std::string_view text) {
  auto v = parse(text);
  if (!v) return v.error();
  return readAs<Tokens>(*v, required("accessJwt", &Tokens::access), required("refreshJwt", &Tokens::refresh),
                        optional("handle", &Tokens::handle), optional("active", &Tokens::active),
                        optional("count", &Tokens::count));
}

TEST(JsonTyped, ReadsDeclaredMembersWithDefaults) {
  // "extra" is not declared and is ignored, the absent `count` keeps its 7, and the given false
  // replaces the default true.
  auto t = readTokens(R"({"extra":[1],"accessJwt":"a","refreshJwt":"r","active":false})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->access, "a");
  EXPECT_EQ(t->refresh.view(), "r");
  EXPECT_FALSE(t->handle);
  EXPECT_FALSE(t->active);
  EXPECT_EQ(t->count, 7);
  // An explicit null for an optional member counts as absent.
  EXPECT_EQ(readTokens(R"({"accessJwt":"a","refreshJwt":"r","handle":null})")->handle, std::nullopt);
}

TEST(JsonTyped, RefusesMissingAndMistyped) {
  EXPECT_EQ(readTokens(R"({"accessJwt":"a"})").error(), errors::MissingField);
  EXPECT_EQ(readTokens(R"({"accessJwt":1,"refreshJwt":"r"})").error(), errors::UnexpectedToken);
  // An optional member that is present with the wrong type is an error and does not fall back to
  // its default: 1.5 is not an integer.
  EXPECT_EQ(readTokens(R"({"accessJwt":"a","refreshJwt":"r","count":1.5})").error(), errors::UnexpectedToken);
  EXPECT_EQ(readTokens(R"([])").error(), errors::UnexpectedToken);
}

}  // namespace
}  // namespace kelvarin::json
