// An Io that cannot run tasks concurrently: requests still complete, on the calling thread and
// without guards, and the warning is written once per process. Its own binary for that reason;
// the tests run in the order written.
#include "tests/support/http_server.hpp"
#include "transport/client.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin {
namespace {

using testing::Answer;
using testing::HttpServer;

constexpr std::string_view kWarning =
    "warning(wexl): the Io cannot run tasks concurrently; requests are running without deadline or stall guards\n";

class Unguarded : public ::testing::Test {
 protected:
  HttpServer server;
  io::Io io{io::Io::Options{.concurrency_unavailable = true}};
  Client client{io};
};

TEST_F(Unguarded, NoHeadDeadlineAndNoBodyGuardNeedNoTaskAndNoWarning) {
  server.script({Answer::ok("plain")});
  ::testing::internal::CaptureStderr();
  auto r = client.fetch({.url = server.url("/"), .head_deadline_ns = 0, .stall = Client::StallGuard{0, 0, 0, 0},
                         .method = Client::Method::GET, .on_redirect = Client::OnRedirect::refuse});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "plain");
}

TEST_F(Unguarded, RequestsCompleteAndWarnOnceHoweverManyRun) {
  constexpr int kRequests = 5;
  using namespace std::chrono_literals;
  // Pauses in the body that a guarded request would fail with TransferStalled.
  for (int i = 0; i < kRequests; ++i) server.script({Answer::ok("body " + std::to_string(i)).inPieces(3, 60ms)});
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < kRequests; ++i) {
    auto r = client.fetch({.url = server.url("/"), .stall = Client::StallGuard{20'000'000, 0, 0, 0},
                           .method = Client::Method::GET, .on_redirect = Client::OnRedirect::refuse});
    ASSERT_TRUE(r) << i << ": " << r.error();
    EXPECT_EQ(r->body, "body " + std::to_string(i));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kWarning);
}

}  // namespace
}  // namespace kelvarin
