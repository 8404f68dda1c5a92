// An in-process HTTP/1.1 server on 127.0.0.1 (port 0), plain or TLS, whose answers and faults a
// test scripts. Answers are taken in order, one per request received on any connection; when the
// script is empty the handler answers, else 500. Every request is recorded.
//
//   testing::HttpServer server;
//   server.script({testing::Answer::ok("hello"), testing::Answer::reset()});
//   ... fetch server.url("/a") ...
//   EXPECT_EQ(server.requests()[0].target, "/a");
#pragma once

#include "tests/support/test_ca.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the server received.
struct ReceivedRequest {
  std::string method;
  std::string target;
  Headers headers;  // in order received, names as sent
  std::string body;
  size_t connection = 0;  // 0-based index of the connection it came on
  // First value of `name` (ASCII case-insensitive); none when absent.
  std::optional<std::string> header(std::string_view name) const;
  size_t count(std::string_view name) const;
};

// One scripted answer. Content-Length is added unless the body is chunked or a header names it.
struct Answer {
  enum class Fault {
    none,
    reset,     // after reading the request: close with a TCP reset, nothing sent
    silence,   // read the request and never answer (until the server stops)
    close,     // close the connection without answering
  };
  Fault fault = Fault::none;
  int status = 200;
  Headers headers;
  std::string body;
  bool chunked = false;      // send the body with chunked transfer coding
  bool close_after = false;  // close the connection after this answer (no header says so)
  std::string raw;           // when set: sent verbatim instead of a generated answer
  std::chrono::milliseconds head_delay{0};  // wait before the head
  // The body in pieces of piece_bytes (0: one piece) with piece_delay before each piece after the first.
  size_t piece_bytes = 0;
  std::chrono::milliseconds piece_delay{0};
  // After this many body bytes nothing more is sent until the server stops (a stalled body).
  std::optional<size_t> stall_after;

  static Answer ok(std::string body = {}) { return withStatus(200, std::move(body)); }
  static Answer withStatus(int status, std::string body = {}) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  }
  static Answer redirect(int status, std::string location) {
    return withStatus(status).header("Location", std::move(location));
  }
  static Answer reset() { return faulty(Fault::reset); }
  static Answer silence() { return faulty(Fault::silence); }
  static Answer closeWithoutAnswer() { return faulty(Fault::close); }
  static Answer rawBytes(std::string bytes) {
    Answer a;
    a.raw = std::move(bytes);
    return a;
  }

  Answer&& header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  Answer&& asChunked() && {
    chunked = true;
    return std::move(*this);
  }
  Answer&& thenClose() && {
    close_after = true;
    return std::move(*this);
  }
  Answer&& inPieces(size_t bytes, std::chrono::milliseconds delay) && {
    piece_bytes = bytes;
    piece_delay = delay;
    return std::move(*this);
  }
  Answer&& stallAfter(size_t bytes) && {
    stall_after = bytes;
    return std::move(*this);
  }
  Answer&& delayHead(std::chrono::milliseconds delay) && {
    head_delay = delay;
    return std::move(*this);
  }

 private:
  static Answer faulty(Fault fault) {
    Answer a;
    a.fault = fault;
    return a;
  }
};

class HttpServer {
 public:
  using Handler = std::function<Answer(const ReceivedRequest&)>;

  HttpServer();                                   // plain HTTP
  explicit HttpServer(const LeafCert& tls_cert);  // TLS with this certificate
  ~HttpServer();                                  // stops, cuts every connection, joins
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void script(std::vector<Answer> answers);  // appended to what is left of the script
  void setHandler(Handler handler);

  uint16_t port() const { return port_; }
  bool tls() const { return tls_; }
  // "http://127.0.0.1:<port>" + path, or https and the given host.
  std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

  std::vector<ReceivedRequest> requests() const;
  size_t connections() const;  // accepted so far
  // Waits at most `timeout` until `count` requests were received; false when they were not.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace kelvarin::testing
