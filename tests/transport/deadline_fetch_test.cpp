// The head and body watchdogs through Client.fetch, with short limits set in the options.
#include "tests/support/http_server.hpp"
#include "transport/client.hpp"
#include "transport/errors.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kelvarin {
namespace {

namespace errors = transport::errors;
using namespace std::chrono_literals;
using testing::Answer;
using testing::HttpServer;

constexpr uint64_t kMs = 1'000'000;

class DeadlineFetch : public ::testing::Test {
 protected:
  Result<Client::FetchResult> get(Client::FetchOptions options) {
    options.url = url;
    options.on_redirect = Client::OnRedirect::refuse;
    return client.fetch(options);
  }

  HttpServer server;
  std::string url = server.url("/");
  io::Io io;
  Client client{io};
};

TEST_F(DeadlineFetch, AServerThatNeverAnswersRunsOutOfTheTightestDeadline) {
  struct Case {
    std::string_view name;
    std::optional<uint64_t> head_deadline_ns, deadline_ns;
    Error error;
  };
  const Case cases[] = {
      {"head deadline", 150 * kMs, std::nullopt, errors::ResponseHeadTimeout},
      {"overall deadline first", 5000 * kMs, 150 * kMs, errors::RequestDeadlineExceeded},
      {"head deadline first", 100 * kMs, 5000 * kMs, errors::ResponseHeadTimeout},
      {"overall deadline without head deadline", 0, 150 * kMs, errors::RequestDeadlineExceeded},
  };
  for (const auto& c : cases) {
    server.script({Answer::silence()});
    auto r = get({.head_deadline_ns = c.head_deadline_ns, .deadline_ns = c.deadline_ns});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // A timed-out head is not a dead connection: each case was tried once.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(DeadlineFetch, AHeadThatArrivesInTimeLeavesTheRestOfTheDeadlineToTheBody) {
  server.script({Answer::ok("soon").delayHead(50ms), Answer::ok(std::string(1000, 'b')).stallAfter(10)});
  auto r = get({.head_deadline_ns = 2000 * kMs, .deadline_ns = 3000 * kMs});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "soon");

  auto stalled = get({.stall = Client::StallGuard{0, 0, 0, 0}, .deadline_ns = 300 * kMs});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), errors::RequestDeadlineExceeded);
}

TEST_F(DeadlineFetch, BodyGuardsFailStalledAndSlowBodiesAndPassFastOnes) {
  const std::string body(200000, 'x');
  struct Case {
    std::string_view name;
    Answer answer;
    Client::StallGuard guard;
    Error error;  // empty: the whole body arrives
  };
  Case cases[] = {
      {"stalled, rate check off", Answer::ok(body).stallAfter(5000), {200 * kMs, 0, 0, 0}, errors::TransferStalled},
      // Rates ten times below and far above the minimum, so that a busy machine cannot tip them.
      {"slow", Answer::ok(body).inPieces(10, 50ms), {5000 * kMs, 2000, 300 * kMs, 300 * kMs},
       errors::TransferTooSlow},
      {"fast", Answer::ok(body).inPieces(4000, 10ms), {5000 * kMs, 2000, 300 * kMs, 300 * kMs}, {}},
      // Shorter than a sample: whole bytes per whole second, first judged at one second.
      {"slow, window shorter than a sample", Answer::ok(body).inPieces(10, 50ms), {0, 2000, 0, 50 * kMs},
       errors::TransferTooSlow},
  };
  for (auto& c : cases) {
    server.script({std::move(c.answer)});
    auto r = get({.stall = c.guard});
    if (c.error.name().empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->body.size(), body.size()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST_F(DeadlineFetch, ConnectionsOutliveTheirWatchedRequests) {
  // Both watchdogs run each request on the Io's threads; the pooled connection still serves
  // the next request of the client.
  for (int i = 0; i < 20; ++i) server.script({Answer::ok("r" + std::to_string(i))});
  for (int i = 0; i < 20; ++i) {
    auto r = get({.deadline_ns = 5000 * kMs});
    ASSERT_TRUE(r) << i << ": " << r.error();
    EXPECT_EQ(r->body, "r" + std::to_string(i));
  }
  EXPECT_EQ(server.connections(), 1u);
}

long threadCount() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

TEST_F(DeadlineFetch, WaitingRequestsShareOneWatchdogThread) {
  constexpr int kWaiting = 20;
  for (int i = 0; i < kWaiting; ++i) server.script({Answer::silence()});
  // By name, so that the look-up is part of it.
  const std::string by_name = server.url("/", "localhost");
  const long before = threadCount();
  std::atomic<int> timed_out{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kWaiting; ++i) {
    callers.emplace_back([&] {
      Client own(io);
      auto r = own.fetch({.url = by_name, .head_deadline_ns = 1500 * kMs, .method = Client::Method::GET,
                          .on_redirect = Client::OnRedirect::refuse});
      if (!r && r.error() == errors::ResponseHeadTimeout) ++timed_out;
    });
  }
  ASSERT_TRUE(server.waitForRequests(kWaiting));
  // The callers, the server's thread per connection and one watchdog: no thread per request,
  // neither to watch it nor to look its host up.
  EXPECT_LE(threadCount() - before, 2 * kWaiting + 1);
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(timed_out, kWaiting);
}

}  // namespace
}  // namespace kelvarin
