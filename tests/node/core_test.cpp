// The job queue: reference counts, posting and draining, closing, the shared I/O context and
// what a job that cannot start leaves behind. The first test must run before any thread of this
// process has ended: a cached thread stack would let a thread start despite the address limit.
#include "tests/node/linked.hpp"

#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace kelvarin {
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
