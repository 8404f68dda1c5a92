// Its own binary: the warning is once per process.
#include "transport/deadline.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kelvarin::transport {
namespace {

// Eight racing calls and a ninth after the joins must leave exactly one line. The joins come
// before the capture is read, so no thread can still be writing when the text is compared.
TEST(WarnUnguarded, WritesItsLineOncePerProcessAcrossThreads) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { warnUnguarded(); });
  for (auto& t : threads) t.join();
  warnUnguarded();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning(wexl): the Io cannot run tasks concurrently; requests are running without deadline or stall "
            "guards\n");
}

}  // namespace
}  // namespace kelvarin::transport
