// The loopback server answers what it was scripted to, over a bare socket, so that the transport
// tests can rely on it.
#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kelvarin::testing {
namespace {

// Sends `request` and reads until the server closes or 2 s pass.
std::string exchange(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (int i = 0; i < 1000; ++i) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(LoopbackServer, AnswersInScriptOrderAndRecordsRequests) {
  HttpServer server;
  server.script({Answer::ok("hello").header("X-One", "1"),
                 Answer::withStatus(404, "abcdef").asChunked().inPieces(4, std::chrono::milliseconds(1)).thenClose()});
  std::string out = exchange(server.port(),
                             "POST /a?b=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
                             "GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nX-One: 1\r\nContent-Length: 5\r\n\r\nhello"
            "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/a?b=1");
  EXPECT_EQ(requests[0].body, "xyz");
  EXPECT_EQ(requests[0].header("content-LENGTH"), "3");
  EXPECT_EQ(requests[1].target, "/second");
}

TEST(LoopbackServer, ResetSendsNothing) {
  HttpServer server;
  server.script({Answer::reset()});
  EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  EXPECT_TRUE(server.waitForRequests(1));
}

TEST(LoopbackServer, StopsWhileHoldingASilentConnection) {
  auto server = std::make_unique<HttpServer>();
  server->script({Answer::silence()});
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server->port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(server->waitForRequests(1));
  server.reset();  // must not hang on the held connection
  ::close(fd);
}

// The process's mapped address space in KiB; every thread stack not yet joined stays mapped.
long mappedKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return 0;
}

TEST(LoopbackServer, ConnectionThreadsAreJoinedAsTheyEnd) {
  HttpServer server;
  server.setHandler([](const ReceivedRequest&) { return Answer::ok("x").thenClose(); });
  constexpr size_t kConnections = 200;
  exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");  // the first thread's arena
  const long before = mappedKib();
  for (size_t i = 0; i < kConnections; ++i) {
    ASSERT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  }
  EXPECT_EQ(server.connections(), kConnections + 1);
  // 200 stacks kept until the server stops would be well over a gigabyte; a few are in flight.
  EXPECT_LT(mappedKib() - before, 32L * 8192) << "KiB mapped by ended connection threads";
}

}  // namespace
}  // namespace kelvarin::testing
