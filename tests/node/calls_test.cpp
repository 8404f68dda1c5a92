// The script methods through both engine entry points, the Variant call and the typed call.
#include "tests/host/host.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvarin::host {
namespace {

constexpr int32_t kOk = 0, kInvalidArgument = 2, kTooFewArguments = 4, kInstanceIsNull = 5;

std::vector<Value> strings(std::initializer_list<const char*> texts) {
  std::vector<Value> out;
  for (const char* t : texts) out.push_back(Value::string(t));
  return out;
}

class Calls : public testing::TestWithParam<EngineVersion> {
 protected:
  Host host{GetParam()};
  Object* node = nullptr;
  void SetUp() override {
    ASSERT_TRUE(host.load());
    host.initialize();
    node = host.create();
    ASSERT_NE(node, nullptr);
  }
  void TearDown() override {
    if (node && host.alive(node)) host.free(node);
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
  }
  int64_t getRecord() { return host.call(node, "request_get_record", strings({"", "c", "k"})).value.i; }
};

TEST_P(Calls, RequestIdsCountFromOneAndARefusedCallTakesNone) {
  EXPECT_EQ(getRecord(), 1);
  EXPECT_EQ(getRecord(), 2);
  CallResult refused =
      host.call(node, "request_list_records", {Value::string(""), Value::string("c"), Value::floating(10.0), Value::string("")});
  EXPECT_EQ(refused.error, kInvalidArgument);
  EXPECT_EQ(refused.argument, 0);
  EXPECT_EQ(refused.expected, 0);
  EXPECT_FALSE(refused.return_written);
  CallResult listed =
      host.call(node, "request_list_records", {Value::string(""), Value::string("c"), Value::integer(-5), Value::string("")});
  EXPECT_EQ(listed.error, kOk);
  EXPECT_EQ(listed.value.type, Type::integer);
  EXPECT_EQ(listed.value.i, 3);
  EXPECT_EQ(host.ptrcall(node, "request_get_record", {PtrArg::str(""), PtrArg::str("c"), PtrArg::str("k")}).asInt(), 4);
}

TEST_P(Calls, ArgumentsOfAnotherTypeAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* method;
    std::vector<Value> args;
    int32_t error;
  };
  const Case cases[] = {
      {"login", strings({"alice"}), kTooFewArguments},
      {"request_get_record", {}, kTooFewArguments},
      {"request_list_records", {Value::string(""), Value::string("c"), Value::boolean(true), Value::string("")},
       kInvalidArgument},
      {"request_list_records", {Value::string(""), Value::string("c"), Value::string("10"), Value::string("")},
       kInvalidArgument},
      {"request_list_records", {Value::string(""), Value::string("c"), Value::nil(), Value::string("")},
       kInvalidArgument},
      {"request_get_record", {Value::integer(1), Value::string("c"), Value::string("k")}, kInvalidArgument},
      {"configure", {Value::string("https://x"), Value::floating(1)}, kInvalidArgument},
  };
  for (const Case& c : cases) {
    CallResult r = host.call(node, c.method, c.args);
    EXPECT_EQ(r.error, c.error) << c.method;
    EXPECT_EQ(r.argument, 0) << c.method;
    EXPECT_EQ(r.expected, 0) << c.method;
  }
  EXPECT_EQ(getRecord(), 1) << "a refused call took a request id";
  EXPECT_EQ(host.counters.string_live, 0) << "a refused call left a String behind";
}

TEST_P(Calls, ARefusedPutRecordDestroysExactlyTheStringsItMade) {
  const auto made = host.counters.strings_from_variant;
  const auto destroyed = host.counters.strings_destroyed_by_destructor;
  CallResult r = host.call(node, "request_put_record",
                           {Value::string("c"), Value::string("k"), Value::string(""), Value::integer(7), Value::string("{}")});
  EXPECT_EQ(r.error, kInvalidArgument);
  EXPECT_EQ(host.counters.strings_from_variant - made, 3);
  EXPECT_EQ(host.counters.strings_destroyed_by_destructor - destroyed, 3);
  EXPECT_EQ(getRecord(), 1);
}

TEST_P(Calls, AStringNameArgumentActsAsItsText) {
  CallResult r = host.call(node, "request_get_record", {Value::stringName("did:plc:x"), Value::string("c"), Value::string("k")});
  EXPECT_EQ(r.error, kOk);
  EXPECT_EQ(r.value.i, 1);
}

TEST_P(Calls, ResultsComeBackAsTheirDeclaredTypes) {
  CallResult authenticated = host.call(node, "is_authenticated");
  EXPECT_EQ(authenticated.error, kOk);
  EXPECT_EQ(authenticated.value.type, Type::boolean);
  EXPECT_FALSE(authenticated.value.b);
  CallResult secure = host.call(node, "has_secure_storage");
  EXPECT_EQ(secure.value.type, Type::boolean);

  PtrCallResult typed = host.ptrcall(node, "is_authenticated", {});
  ASSERT_EQ(typed.slot.size(), 8u);
  EXPECT_EQ(typed.slot[0], 0);
  for (size_t k = 1; k < 8; ++k) EXPECT_EQ(typed.slot[k], 0xAA) << "the bool result wrote more than one byte";

  CallResult logout = host.call(node, "logout");
  EXPECT_EQ(logout.error, kOk);
  EXPECT_EQ(logout.argument, -7) << "argument written on success";
  EXPECT_EQ(logout.expected, -7) << "expected written on success";
  EXPECT_EQ(logout.value.type, Type::nil);

  PtrCallResult pump = host.ptrcall(node, "pump", {});
  EXPECT_FALSE(pump.touched()) << "a method without a result wrote its slot";
  ASSERT_TRUE(host.pumpUntil(node, 1));
  EXPECT_EQ(host.signals[0].name, "logged_out");
}

TEST_P(Calls, ACallWithoutAnErrorRecordBehavesTheSame) {
  Host::CallOptions no_error;
  no_error.with_error = false;
  CallResult ok = host.call(node, "request_get_record", strings({"", "c", "k"}), no_error);
  EXPECT_EQ(ok.value.i, 1);
  CallResult refused = host.call(node, "request_get_record", strings({"", "c"}), no_error);
  EXPECT_FALSE(refused.return_written);
  Host::CallOptions no_instance;
  no_instance.null_instance = true;
  CallResult null_instance = host.call(node, "request_get_record", strings({"", "c", "k"}), no_instance);
  EXPECT_EQ(null_instance.error, kInstanceIsNull);
  EXPECT_EQ(null_instance.argument, 0);
  EXPECT_EQ(getRecord(), 2);
  Host::CallOptions no_return;
  no_return.with_return = false;
  host.call(node, "request_get_record", strings({"", "c", "k"}), no_return);
  EXPECT_EQ(getRecord(), 4) << "a call without a return slot did not run";
}

TEST_P(Calls, LoginRunsWithItsFirstTwoArgumentsOnly) {
  CallResult r = host.call(node, "login", strings({"", "", "never read"}));
  EXPECT_EQ(r.error, kOk);
  EXPECT_EQ(r.value.type, Type::nil);
  ASSERT_TRUE(host.pumpUntil(node, 1));
  EXPECT_EQ(host.signals[0].name, "authentication_failed");
  EXPECT_EQ(host.signals[0].args.size(), 2u);
}

TEST_P(Calls, ATypedUploadWithoutAResultSlotStillStartsTheRequest) {
  host.ptrcall(node, "request_upload_blob", {PtrArg::str("AAAA"), PtrArg::str("image/png")}, false);
  ASSERT_TRUE(host.pumpUntil(node, 1));
  EXPECT_EQ(host.signals[0].name, "request_failed");
  EXPECT_EQ(host.signals[0].args[0].i, 1);
  EXPECT_EQ(getRecord(), 2);
}

TEST_P(Calls, TheRequestMethodsAnswerWithTheirRequestIds) {
  struct Case {
    const char* method;
    std::vector<Value> args;
  };
  const Case cases[] = {
      {"request_get_record", strings({"", "c", "k"})},
      {"request_list_records", {Value::string(""), Value::string("c"), Value::integer(0), Value::string("")}},
      {"request_create_record", strings({"c", "", "", "{}"})},
      {"request_put_record", strings({"c", "k", "", "", "{}"})},
      {"request_delete_record", strings({"c", "k", ""})},
      {"request_upload_blob", strings({"AAAA", "image/png"})},
  };
  int64_t want = 1;
  for (const Case& c : cases) EXPECT_EQ(host.call(node, c.method, c.args).value.i, want++) << c.method;
  ASSERT_TRUE(host.pumpUntil(node, std::size(cases)));
  std::vector<int64_t> ids;
  for (const Signal& s : host.signals) {
    EXPECT_EQ(s.name, "request_failed");
    ids.push_back(s.args[0].i);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST_P(Calls, TheSynchronousMethodsEmitNothing) {
  EXPECT_EQ(host.call(node, "configure", strings({" https://pds.example \n", ""})).error, kOk);
  EXPECT_EQ(host.call(node, "set_plc_directory", strings({"https://plc.example"})).error, kOk);
  host.process(node);
  EXPECT_TRUE(host.signals.empty());
}

// A fault inside a method (here the engine's String conversion throws) never reaches the engine:
// a sign-in method reports it at once, a request method answers with an id whose failure follows
// at the next pump, the synchronous methods drop it.
TEST_P(Calls, AFaultInsideAMethodReachesScriptAsItsFailure) {
  struct Case {
    const char* method;
    std::vector<const char*> args;
    bool typed;
    bool returns_id;
    std::vector<std::string> at_once;     // signals within the call
    std::vector<std::string> after_pump;  // signals of the next frame
  };
  const Case cases[] = {
      {"login", {"alice", "secret"}, false, false, {"authentication_failed"}, {}},
      {"oauth_complete", {"code", "state", "iss"}, true, false, {"authentication_failed"}, {}},
      {"request_get_record", {"", "c", "k"}, false, true, {}, {"request_failed"}},
      {"request_create_record", {"c", "", "", "{}"}, true, true, {}, {"request_failed"}},
      {"configure", {"https://pds.example", ""}, false, false, {}, {}},
  };
  // The signals recorded since the last look, each checked to carry the internal failure.
  auto take = [&](int64_t id) {
    std::vector<std::string> out;
    for (const Signal& s : host.signals) {
      out.push_back(s.name);
      const size_t text = s.name == "request_failed" ? 1 : 0;
      if (text == 1) {
        EXPECT_EQ(s.args[0].i, id);
      }
      EXPECT_EQ(s.args.at(text).utf8(), "InternalError");
      EXPECT_EQ(s.args.at(text + 1).utf8(), "operation failed unexpectedly");
    }
    host.signals.clear();
    return out;
  };
  int64_t last_id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    host.throw_once_in = "string_to_utf8_chars";
    int64_t id = 0;
    if (c.typed) {
      std::vector<PtrArg> args;
      for (const char* a : c.args) args.push_back(PtrArg::str(a));
      id = host.ptrcall(node, c.method, args).asInt();
    } else {
      std::vector<Value> args;
      for (const char* a : c.args) args.push_back(Value::string(a));
      CallResult r = host.call(node, c.method, args);
      EXPECT_EQ(r.error, kOk);
      id = r.value.i;
    }
    EXPECT_TRUE(host.throw_once_in.empty()) << "the fault was never reached";
    if (c.returns_id) {
      EXPECT_EQ(id, last_id + 1);
      last_id = id;
    }
    EXPECT_EQ(take(id), c.at_once);
    host.process(node);
    EXPECT_EQ(take(id), c.after_pump);
  }
  EXPECT_EQ(getRecord(), last_id + 1) << "the next request reuses an id";
}

TEST_P(Calls, EnteringTheTreeWritesTheReadyLine) {
  testing::internal::CaptureStderr();
  host.enterTree(node);
  host.enterTree(node);
  std::istringstream err(testing::internal::GetCapturedStderr());
  std::vector<std::string> info;  // jobs of earlier tests may still write their own lines
  for (std::string line; std::getline(err, line);)
    if (line.rfind("info:", 0) == 0) info.push_back(line);
  EXPECT_EQ(info, (std::vector<std::string>{"info: kelvarin: AtprotoClient ready", "info: kelvarin: AtprotoClient ready"}));
}

TEST_P(Calls, ANodeFreedWhileItsRequestsRunEmitsNothing) {
  for (int k = 0; k < 5; ++k) EXPECT_GT(getRecord(), 0);
  host.call(node, "logout");
  host.free(node);
  Object* other = host.create();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(host.call(other, "request_get_record", strings({"", "c", "k"})).value.i, 1);
  ASSERT_TRUE(host.pumpUntil(other, 1));
  EXPECT_EQ(host.signals.size(), 1u);
  EXPECT_EQ(host.signals[0].object, other);
  host.free(other);
}

INSTANTIATE_TEST_SUITE_P(Engines, Calls,
                         testing::Values(EngineVersion{4, 2, 1}, EngineVersion{4, 4, 1}, EngineVersion{4, 7, 0}),
                         [](const auto& info) { return "v4_" + std::to_string(info.param.minor); });

}  // namespace
}  // namespace kelvarin::host
