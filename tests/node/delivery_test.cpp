// Delivery of finished results as signals, and the conversion of JSON into engine values.
#include "tests/node/linked.hpp"

#include "platform/json/reader.hpp"
#include "src/node/json_variant.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvarin::host {
namespace {

const Signal& only(const Host& host) {
  EXPECT_EQ(host.signals.size(), 1u);
  return host.signals.front();
}

TEST(Delivery, TheSessionDictionaryKeepsItsKeyOrderAndTypes) {
  LinkedNode n;
  n.post(0, outcome::Authenticated{SessionInfo{"did:plc:abc", "alice.test", "http://localhost:2583", 1700000000}},
         Core::Kind::auth);
  n.pump();
  const Signal& s = only(n.host);
  EXPECT_EQ(s.name, "authenticated");
  ASSERT_EQ(s.args.size(), 1u);
  const Value& session = s.args[0];
  ASSERT_EQ(session.type, Type::dictionary);
  EXPECT_EQ(session.keys(), (std::vector<std::string>{"did", "handle", "pds_host", "expires_at"}));
  for (const auto& [key, value] : session.dict) EXPECT_EQ(key.type, Type::string) << "keys must be Strings";
  EXPECT_EQ(session.get("did")->utf8(), "did:plc:abc");
  EXPECT_EQ(session.get("pds_host")->type, Type::string);
  EXPECT_EQ(session.get("expires_at")->type, Type::integer);
  EXPECT_EQ(session.get("expires_at")->i, 1700000000);
}

struct RecordCase {
  const char* name;
  std::string body;
  std::string result;  // the Dictionary as Value::describe shows it; empty: request_failed
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const RecordCase kRecords[] = {
    {"member order kept", R"({"z":1,"a":2,"m":3})", R"({"z": 1, "a": 2, "m": 3})"},
    {"int64 bounds", R"({"max":9223372036854775807,"min":-9223372036854775808})",
     R"({"max": 9223372036854775807, "min": -9223372036854775808})"},
    {"one above int64", R"({"n":9223372036854775808})", R"({"n": "9223372036854775808"})"},
    {"floats", R"({"a":1.0,"b":1e2,"c":-0})", R"({"a": 1, "b": 100, "c": -0})"},
    {"beyond double", R"({"n":1e400})", R"({"n": "1e400"})"},
    {"nested", R"({"a":{"b":[1,[true,null],{"c":"d"}]},"e":[]})",
     R"({"a": {"b": [1, [true, null], {"c": "d"}]}, "e": []})"},
    {"text", R"({"t":"caf\u00e9 \ud83d\ude00"})", "{\"t\": \"caf\xC3\xA9 \xF0\x9F\x98\x80\"}"},
    {"array body", R"([1,2])", "{}"},
    {"string body", R"("x")", "{}"},
    {"deepest allowed", "{\"a\":" + nested(63) + "}", "{\"a\": " + [] {
       std::string s;
       for (int k = 0; k < 63; ++k) s += "[";
       for (int k = 0; k < 63; ++k) s += "]";
       return s;
     }() + "}"},
    {"too deep", "{\"a\":" + nested(64) + "}", ""},
    {"brackets inside a text", "{\"a\":\"" + std::string(100, '[') + "\"}", "{\"a\": \"" + std::string(100, '[') + "\"}"},
    {"too deep after a text", "{\"a\":\"]]]]\",\"b\":" + nested(64) + "}", ""},
    {"many members", [] {
       std::string s = "{";
       for (int k = 0; k < 40; ++k) s += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
       return s + "}";
     }(), [] {
       std::string s = "{";
       for (int k = 0; k < 40; ++k) s += (k ? ", \"k" : "\"k") + std::to_string(k) + "\": " + std::to_string(k);
       return s + "}";
     }()},
    {"repeated member", R"({"a":1,"a":2})", ""},
    {"repeated nested member", R"({"a":{"b":1,"b":1}})", ""},
    {"malformed", R"({"a":)", ""},
    {"empty body", "", ""},
};

// Every engine version: 4.2 and 4.3 fill dictionaries through the indexing operator, later ones
// through Dictionary.set.
class RecordBodies : public testing::TestWithParam<EngineVersion> {};

TEST_P(RecordBodies, BecomeADictionaryOrAMalformedJsonFailure) {
  for (const RecordCase& c : kRecords) {
    SCOPED_TRACE(c.name);
    LinkedNode n(GetParam());
    n.post(7, outcome::Record{c.body});
    n.pump();
    const Signal& s = only(n.host);
    if (c.result.empty()) {
      EXPECT_EQ(s.name, "request_failed");
      ASSERT_EQ(s.args.size(), 3u);
      EXPECT_EQ(s.args[0].i, 7);
      EXPECT_EQ(s.args[1].utf8(), "InvalidResponse");
      EXPECT_EQ(s.args[2].utf8(), "server returned malformed JSON");
      continue;
    }
    EXPECT_EQ(s.name, "record_received");
    ASSERT_EQ(s.args.size(), 2u);
    EXPECT_EQ(s.args[0].type, Type::integer);
    EXPECT_EQ(s.args[0].i, 7);
    EXPECT_EQ(s.args[1].type, Type::dictionary);
    EXPECT_EQ(s.args[1].describe(), c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, RecordBodies,
                         testing::Values(EngineVersion{4, 2, 1}, EngineVersion{4, 3, 0}, EngineVersion{4, 4, 1},
                                         EngineVersion{4, 7, 0}),
                         [](const auto& info) { return "v4_" + std::to_string(info.param.minor); });

TEST(Delivery, NumbersKeepTheirKinds) {
  LinkedNode n;
  n.post(1, outcome::Record{R"({"i":9223372036854775807,"big":9223372036854775808,"f":1.0,"e":1e2,"z":-0,"x":1e400})"});
  n.pump();
  const Value& r = only(n.host).args.at(1);
  EXPECT_EQ(r.get("i")->type, Type::integer);
  EXPECT_EQ(r.get("big")->type, Type::string);
  EXPECT_EQ(r.get("f")->type, Type::floating);
  EXPECT_EQ(r.get("e")->type, Type::floating);
  EXPECT_EQ(r.get("z")->type, Type::floating);
  EXPECT_TRUE(std::signbit(r.get("z")->f));
  EXPECT_EQ(r.get("x")->type, Type::string);
  EXPECT_EQ(r.get("x")->utf8(), "1e400");
}

// Conversion is main-thread time: a member name, or a short text value, that repeats across a
// record's entries is made into an engine String once per delivery, not once per occurrence, on
// every engine version. Long texts rarely repeat and are made where they occur.
TEST(Delivery, EachDistinctShortTextIsOneEngineStringPerDelivery) {
  const std::string long_text(kSharedTextLimit + 1, 'L');
  for (EngineVersion version : {EngineVersion{4, 2, 1}, EngineVersion{4, 4, 1}}) {
    SCOPED_TRACE(version.label());
    LinkedNode n(version);
    auto stringsFor = [&](std::string body) {
      n.host.record_arguments = false;  // the host's own copies of the payload are not counted
      const auto before = n.host.counters.strings_made;
      n.post(1, outcome::Record{std::move(body)});
      n.pump();
      return n.host.counters.strings_made - before;
    };
    const auto empty = stringsFor("{}");  // what any delivery makes besides the record's values
    // "entries", "id" and "n", and the three texts "a", "b" and "c".
    EXPECT_EQ(stringsFor(R"({"entries":[{"id":"a","n":1},{"id":"b","n":2},{"id":"c","n":3}],"n":0})") - empty, 6);
    // "e", "id", "tag", "L" and "M"; "a", "b" and "x" ("e" the key and "e" the text are one);
    // the long text twice.
    const std::string repeated = R"({"e":[{"id":"a","tag":"x"},{"id":"b","tag":"x"},{"id":"a","tag":"e"}],"L":")" +
                                 long_text + R"(","M":")" + long_text + R"("})";
    EXPECT_EQ(stringsFor(repeated) - empty, 10);
    EXPECT_EQ(n.host.counters.string_live, 0);

    n.host.record_arguments = true;
    n.host.signals.clear();
    n.post(2, outcome::Record{repeated});
    n.pump();
    EXPECT_EQ(only(n.host).args.at(1).describe(),
              R"({"e": [{"id": "a", "tag": "x"}, {"id": "b", "tag": "x"}, {"id": "a", "tag": "e"}], "L": ")" +
                  long_text + R"(", "M": ")" + long_text + R"("})");
  }
}

// Sharing stops growing past its limit of distinct texts: later new texts are made where they
// occur, while the ones already numbered are still shared.
TEST(Delivery, ARecordOfEverNewTextsSharesAtMostTheLimitOfThem) {
  const size_t count = kMaxSharedTexts + 100;
  std::string body = R"({"a":[)";
  for (size_t k = 0; k < count; ++k) body += "\"t" + std::to_string(k) + "\",";
  body += R"("t0"]})";
  auto tree = json::parse(body);
  ASSERT_TRUE(tree);
  const SharedTexts texts = shareTexts(*tree);
  ASSERT_EQ(texts.texts.size(), count + 2);  // the name, then every element
  EXPECT_EQ(texts.distinct, kMaxSharedTexts);
  EXPECT_EQ(texts.texts[1].number, 1u);  // "t0", after the name "a"
  EXPECT_EQ(texts.texts[count].number, kUnshared);
  EXPECT_EQ(texts.texts.back().number, 1u);

  LinkedNode n;
  n.post(1, outcome::Record{body});
  n.pump();
  const Value* a = only(n.host).args.at(1).get("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->array.size(), count + 1);
  EXPECT_EQ(a->array[count - 1].utf8(), "t" + std::to_string(count - 1));
  EXPECT_EQ(a->array.back().utf8(), "t0");
}

// The numbering of a tree's texts follows its walk; numbers made for another tree are a fault of
// ours, which fails the conversion instead of putting one text where another belongs.
TEST(Delivery, TextsNumberedForAnotherTreeFailTheConversion) {
  LinkedNode n;
  auto tree = json::parse(R"({"a":"b","c":"a"})");
  auto other = json::parse(R"({"a":"a","c":"b"})");
  ASSERT_TRUE(tree && other);
  EXPECT_THROW(json_variant::toVariant(*tree, shareTexts(*other)), std::logic_error);
  EXPECT_THROW(json_variant::toVariant(*tree, SharedTexts{}), std::logic_error);
  EXPECT_EQ(n.host.counters.string_live, 0);  // what was made on the way is released
}

TEST(Delivery, InvalidUtf8FallsBackToLatin1WhereTheEngineReportsIt) {
  struct Case {
    EngineVersion version;
    char32_t last;
  };
  // 4.2 has no constructor that reports invalid input: the bytes are taken as UTF-8 as they are.
  const Case cases[] = {{{4, 2, 1}, U'\uFFFD'}, {{4, 4, 1}, U'\u00E9'}, {{4, 7, 0}, U'\u00E9'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.label());
    LinkedNode n(c.version);
    n.post(3, outcome::RequestFailed{Failure{"Code", "caf\xE9", 500}});
    n.pump();
    const Signal& s = only(n.host);
    ASSERT_EQ(s.args.size(), 3u);
    EXPECT_EQ(s.args[2].s, (std::u32string{U'c', U'a', U'f', c.last}));
  }
}

TEST(Delivery, EveryOutcomeHasItsSignals) {
  struct Case {
    const char* name;
    Outcome outcome;
    Core::Kind kind;
    std::vector<std::string> signals;
    std::vector<std::string> last_args;  // texts of the last signal, after its request id
  };
  const Case cases[] = {
      {"auth failure", outcome::AuthFailed{Failure{"AuthenticationRequired", "Invalid identifier or password", 401}},
       Core::Kind::auth, {"authentication_failed"}, {"AuthenticationRequired", "Invalid identifier or password"}},
      {"signed out", outcome::LoggedOut{}, Core::Kind::logout, {"logged_out"}, {}},
      {"expired sign-in", outcome::SessionExpired{}, Core::Kind::auth, {"session_expired"}, {}},
      {"expired request", outcome::SessionExpired{}, Core::Kind::record, {"session_expired", "request_failed"},
       {"ExpiredToken", "session expired; sign in again"}},
      {"oauth url", outcome::OAuthUrl{"https://auth.example/authorize?x=1"}, Core::Kind::auth, {"oauth_url_ready"},
       {"https://auth.example/authorize?x=1"}},
      {"request failure", outcome::RequestFailed{Failure{"RecordNotFound", "Could not locate record", 400}},
       Core::Kind::record, {"request_failed"}, {"RecordNotFound", "Could not locate record"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedNode n;
    n.post(c.kind == Core::Kind::record ? 9 : 0, c.outcome, c.kind);
    n.pump();
    std::vector<std::string> names;
    for (const Signal& s : n.host.signals) names.push_back(s.name);
    EXPECT_EQ(names, c.signals);
    if (n.host.signals.empty()) continue;
    const Signal& last = n.host.signals.back();
    std::vector<std::string> texts;
    for (const Value& v : last.args)
      if (v.type == Type::string) texts.push_back(v.utf8());
    EXPECT_EQ(texts, c.last_args);
    if (last.name == "request_failed") {
      EXPECT_EQ(last.args[0].i, 9);
    }
  }
}

TEST(Delivery, ResultsArriveInPostingOrderWithinOnePump) {
  LinkedNode n;
  n.pump();
  EXPECT_TRUE(n.host.signals.empty());
  n.post(2, outcome::Record{R"({"n":2})"});
  n.post(1, outcome::Record{R"({"n":1})"});
  n.pump();
  ASSERT_EQ(n.host.signals.size(), 2u);
  EXPECT_EQ(n.host.signals[0].args[0].i, 2);
  EXPECT_EQ(n.host.signals[1].args[0].i, 1);
  n.pump();
  EXPECT_EQ(n.host.signals.size(), 2u);
}

TEST(Delivery, APumpFromASignalHandlerDeliversWhatWasPostedSince) {
  LinkedNode n;
  n.post(1, outcome::Record{"{}"});
  n.post(2, outcome::Record{"{}"});
  bool once = false;
  n.host.on_signal = [&](const Signal&) {
    if (once) return;
    once = true;
    n.post(3, outcome::Record{"{}"});
    n.host.call(n.object, "pump");
  };
  n.pump();
  std::vector<int64_t> ids;
  for (const Signal& s : n.host.signals) ids.push_back(s.args[0].i);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 2}));
}

TEST(Delivery, AResultThatFailsToConvertBecomesItsFailureAndTheRestFollow) {
  LinkedNode n;
  n.post(1, outcome::Record{R"({"a":"b"})"});
  n.post(2, outcome::Record{R"({"a":"b"})"});
  n.post(0, outcome::LoggedOut{}, Core::Kind::logout);
  // The first String the engine makes for the second result throws.
  n.host.on_signal = [&](const Signal& s) {
    if (s.name == "record_received" && s.args[0].i == 1) n.host.throw_once_in = "string_new_with_utf8_chars_and_len2";
  };
  n.pump();
  EXPECT_TRUE(n.host.throw_once_in.empty()) << "the fault was never reached";
  std::vector<std::string> names;
  for (const Signal& s : n.host.signals) names.push_back(s.name);
  ASSERT_EQ(names, (std::vector<std::string>{"record_received", "request_failed", "logged_out"}));
  const Signal& failed = n.host.signals[1];
  EXPECT_EQ(failed.args[0].i, 2);
  EXPECT_EQ(failed.args[1].utf8(), "InternalError");
  EXPECT_EQ(failed.args[2].utf8(), "operation failed unexpectedly");
}

// A script may free the node from inside any of its signals (a logged_out handler that frees its
// scene); what the pump had left of its batch goes with the node.
TEST(Delivery, AHandlerThatFreesTheNodeEndsTheDelivery) {
  struct Case {
    const char* name;
    bool nested;                      // the first handler posts one more result and pumps again
    size_t free_at;                   // index of the signal whose handler frees the node
    std::vector<std::string> signals;  // what script sees, in order
  };
  const Case cases[] = {
      {"first of three results", false, 0, {"record_received"}},
      {"first signal of a two-signal result", false, 1, {"record_received", "session_expired"}},
      {"second signal of a two-signal result", false, 2, {"record_received", "session_expired", "request_failed"}},
      {"inside a nested pump", true, 1, {"record_received", "logged_out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedNode n;
    n.post(1, outcome::Record{R"({"n":1})"});
    n.post(2, outcome::SessionExpired{});
    n.post(3, outcome::Record{R"({"n":3})"});
    n.host.on_signal = [&](const Signal&) {
      if (c.nested && n.host.signals.size() == 1) {
        n.post(0, outcome::LoggedOut{}, Core::Kind::logout);
        n.host.call(n.object, "pump");
      }
      if (n.host.signals.size() == c.free_at + 1 && n.host.alive(n.object)) n.host.free(n.object);
    };
    n.pump();
    std::vector<std::string> names;
    for (const Signal& s : n.host.signals) names.push_back(s.name);
    EXPECT_EQ(names, c.signals);
    EXPECT_FALSE(n.host.alive(n.object));
  }
}

TEST(Delivery, TextArgumentsAreCutAtUPlus0000AndKeepCharactersOutsideTheBmp) {
  LinkedNode n;
  struct Case {
    std::u32string text;
    std::string utf8;
  };
  const Case cases[] = {
      {U"abc", "abc"},
      {std::u32string(U"ab\0cd", 5), "ab"},
      {U"\U0001F600\U0001F680x", "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80x"},
      {U"", ""},
  };
  for (const Case& c : cases) {
    Host::OwnedString s;
    Host::makeString(s, c.text);
    EXPECT_EQ(AtprotoClient::utf8(s.ptr()).view(), c.utf8);
  }
}

TEST(Delivery, ANodeFreedWhileItsRequestsRunEmitsNothing) {
  LinkedNode n;
  Core& core = n.core();
  core.retain();  // the test's own hold, to see the jobs end
  for (int k = 0; k < 8; ++k)
    EXPECT_GT(n.host.call(n.object, "request_get_record", {Value::string(""), Value::string("c"), Value::string("k")}).value.i, 0);
  n.host.free(n.object);
  for (int k = 0; k < 500 && core.references() > 1; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(core.references(), 1u);
  std::vector<Core::Item> left;
  core.drain(left);
  EXPECT_TRUE(left.empty()) << "a closed Core kept results";
  core.release();
  EXPECT_TRUE(n.host.signals.empty());
}

}  // namespace
}  // namespace kelvarin::host
