// Memory that runs out inside the task that opens a request: the request fails with OutOfMemory
// like any other allocation failure, and the process goes on.
#include "platform/io/io.hpp"
#include "tests/transport/task_allocator.hpp"
#include "tests/support/http_server.hpp"
#include "transport/client.hpp"
#include "transport/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin {
namespace {

TEST(TaskMemory, RunningOutInsideTheHeadTaskFailsTheRequestWithOutOfMemory) {
  testing::HttpServer server;
  server.script({testing::Answer::ok("after")});
  io::Io io;
  Client client(io);
  const std::string url = server.url("/");
  const Client::FetchOptions options{.url = url, .on_redirect = Client::OnRedirect::refuse};

  kelvarin::testing::failTaskAllocations(true);
  auto failed = client.fetch(options);
  kelvarin::testing::failTaskAllocations(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), transport::errors::OutOfMemory);
  EXPECT_TRUE(server.requests().empty());

  auto after = client.fetch(options);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->body, "after");
}

}  // namespace
}  // namespace kelvarin
