// The job queue: reference counts, posting and draining, closing, the shared I/O context and
// what a job that cannot start leaves behind. The first test must run before any thread of this
// process has ended: a cached thread stack would let a thread start despite the address limit.
#include "tests/node/linked.hpp"

#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvarin {

// The job layer's one test seam: a job whose operation is the test's own, started as every job is.
struct CoreSeam {
  template <Core::Operation kOperation>
  static Status start(Core& core, Core::Op op, int64_t id) {
    auto* job = new Core::Job;
    job->core = &core;
    job->id = id;
    job->op = op;
    return Core::start(job, &Core::threadMain<kOperation>);
  }
};

namespace {

size_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Lowers the address-space limit so that neither a 16 MiB thread stack nor a large buffer fits.
class TightAddressSpace {
 public:
  TightAddressSpace() {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit tight = saved_;
    tight.rlim_cur = addressSpaceInUse() + 4 * 1024 * 1024;
    ok_ = setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~TightAddressSpace() { setrlimit(RLIMIT_AS, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(JobStart, AFailedStartSpendsTheIdAndLeavesNothingBehind) {
  host::LinkedNode n;
  Core& core = n.core();
  const auto args = std::vector<host::Value>{host::Value::string(""), host::Value::string("c"), host::Value::string("k")};
  {
    TightAddressSpace limit;
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(Core::spawn(&core, Core::Op::get_record, 5, "a", "b", "c", 0));
    EXPECT_EQ(core.references(), 1u) << "a job that did not start kept its reference";
    EXPECT_EQ(n.host.call(n.object, "request_get_record", args).value.i, 0);
    n.host.call(n.object, "login", {host::Value::string("alice"), host::Value::string("secret")});
  }
  ASSERT_EQ(n.host.signals.size(), 1u) << "a sign-in whose thread did not start must say so at once";
  EXPECT_EQ(n.host.signals[0].name, "authentication_failed");
  EXPECT_EQ(n.host.signals[0].args[0].utf8(), "InternalError");
  EXPECT_EQ(n.host.signals[0].args[1].utf8(), "could not start worker thread");
  EXPECT_EQ(n.host.call(n.object, "request_get_record", args).value.i, 2) << "the failed request's id was reused";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocationFailureAborts = true;  // a sanitizer's allocator never reports failure
#elif defined(__has_feature)
constexpr bool kAllocationFailureAborts = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kAllocationFailureAborts = false;
#endif

TEST(JobStart, AnArgumentThatCannotBeConvertedTakesNoId) {
  if (kAllocationFailureAborts) GTEST_SKIP() << "allocation failure cannot be observed here";
  host::LinkedNode n;
  // Large enough that its UTF-8 scratch buffer cannot be had under the limit below; a typed
  // call, so that the only allocation under the limit is the library's own.
  std::optional<TightAddressSpace> limit;
  host::PtrCallResult r = n.host.ptrcall(
      n.object, "request_get_record",
      {host::PtrArg::str32(std::u32string(48u << 20 >> 2, U'x')), host::PtrArg::str("c"), host::PtrArg::str("k")},
      true, [&] { limit.emplace(); });
  ASSERT_TRUE(limit && limit->ok());
  limit.reset();
  EXPECT_EQ(r.asInt(), 0);
  auto args = std::vector<host::Value>{host::Value::string(""), host::Value::string("c"), host::Value::string("k")};
  EXPECT_EQ(n.host.call(n.object, "request_get_record", args).value.i, 1);
}

Outcome throwsLogicError(Engine&, const Core::Job&) { throw std::logic_error("broken on purpose"); }
Outcome throwsNonStandard(Engine&, const Core::Job&) { throw 42; }
Outcome runsOutOfMemory(Engine&, const Core::Job&) { throw std::bad_alloc(); }

// Nothing an operation throws ends the process: it is the request's failure, and only running
// out of memory leaves the request without a signal.
TEST(JobThread, AnExceptionInsideAnOperationIsDeliveredAsItsFailure) {
  struct Case {
    const char* name;
    Status (*start)(Core&, Core::Op, int64_t);
    Core::Op op;
    std::vector<std::string> signals;
  };
  const Case cases[] = {
      {"logic_error in a record request", &CoreSeam::start<throwsLogicError>, Core::Op::get_record, {"request_failed"}},
      {"a non-standard exception in a sign-in", &CoreSeam::start<throwsNonStandard>, Core::Op::login,
       {"authentication_failed"}},
      {"logic_error in a sign-out", &CoreSeam::start<throwsLogicError>, Core::Op::logout, {"authentication_failed"}},
      {"out of memory", &CoreSeam::start<runsOutOfMemory>, Core::Op::get_record, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::LinkedNode n;
    Core& core = n.core();
    ASSERT_TRUE(c.start(core, c.op, 7));
    for (int k = 0; k < 500 && core.references() > 1; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(core.references(), 1u) << "the job kept its reference";
    n.pump();
    std::vector<std::string> names;
    for (const host::Signal& s : n.host.signals) names.push_back(s.name);
    EXPECT_EQ(names, c.signals);
    if (names.empty()) continue;
    const std::vector<host::Value>& args = n.host.signals[0].args;
    const size_t text = c.op == Core::Op::get_record ? 1 : 0;
    if (text == 1) {
      EXPECT_EQ(args[0].i, 7);
    }
    EXPECT_EQ(args.at(text).utf8(), "InternalError");
    EXPECT_EQ(args.at(text + 1).utf8(), "operation failed unexpectedly");
  }
}

TEST(CoreQueue, DrainHandsOverEverythingPostedSoFar) {
  auto core = Core::create();
  ASSERT_TRUE(core);
  Core& c = **core;
  std::vector<Core::Item> batch;
  c.drain(batch);
  EXPECT_TRUE(batch.empty());
  c.post({1, outcome::LoggedOut{}, Core::Kind::logout});
  c.post({2, outcome::Record{"{}"}, Core::Kind::record});
  c.drain(batch);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].id, 1);
  EXPECT_EQ(batch[1].id, 2);
  std::vector<Core::Item> next;
  c.post({3, outcome::Record{"{}"}, Core::Kind::record});
  c.drain(next);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].id, 3);
  c.close();
  c.post({4, outcome::Record{"{}"}, Core::Kind::record});
  c.drain(next);
  EXPECT_TRUE(next.empty()) << "a closed Core accepted a result";
  c.release();
}

TEST(CoreQueue, EveryJobHoldsAReferenceUntilItEnds) {
  auto core = Core::create();
  ASSERT_TRUE(core);
  Core& c = **core;
  c.retain();
  for (int k = 1; k <= 4; ++k) ASSERT_TRUE(Core::spawn(&c, Core::Op::get_record, k, "", "c", "k", 0));
  for (int k = 0; k < 500 && c.references() > 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(c.references(), 2u);
  std::vector<Core::Item> batch;
  c.drain(batch);
  EXPECT_EQ(batch.size(), 4u);
  for (const Core::Item& item : batch) EXPECT_EQ(item.kind, Core::Kind::record);
  c.close();
  c.release();
  c.release();
}

TEST(SharedIo, TwoCoresMadeAtOnceShareOneIo) {
  Core* made[2] = {};
  std::thread a([&] { made[0] = *Core::create(); });
  std::thread b([&] { made[1] = *Core::create(); });
  a.join();
  b.join();
  ASSERT_TRUE(made[0] && made[1]);
  EXPECT_EQ(&made[0]->engine().io(), &made[1]->engine().io());
  EXPECT_EQ(&made[0]->engine().io(), &Core::sharedIo());
  for (Core* c : made) c->release();
}

}  // namespace
}  // namespace kelvarin
