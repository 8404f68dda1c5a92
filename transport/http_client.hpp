// The HTTP/1.1 client underneath Client: one Asio io_context driven by whichever thread runs a
// request step, the pool of idle connections, and the TLS context with its CA store. Every
// blocking step is an asynchronous operation that the running task's CancelSignal aborts.
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "transport/connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvarin::transport {

class HttpClient {
 public:
  static constexpr size_t kMaxIdleConnections = 32;

  HttpClient() = default;
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  boost::asio::io_context& context() { return context_; }

  // Starts an operation with `start(finish)` (the operation's handler calls finish(ec)) and runs
  // the io_context on this thread until it completes. A cancel of the current task calls
  // `abort` on this thread, which must make the operation complete (with operation_aborted).
  template <class Start, class Abort>
  boost::system::error_code run(Start&& start, Abort&& abort);

  // A pooled connection for `key`, or none.
  std::unique_ptr<Connection> takeIdle(const PoolKey& key);
  // Keeps `connection` for reuse; the oldest idle one is closed when the pool is full.
  void putIdle(std::unique_ptr<Connection> connection);
  size_t idleCount() const { return idle_.size(); }

  // A new connection to dial_host:dial_port; under TLS the handshake presents and verifies key.host.
  Result<std::unique_ptr<Connection>> connect(std::string_view dial_host, uint16_t dial_port, const PoolKey& key);

  // TLS state: none until the first TLS request creates it. The TLS settings are shared by
  // every client; the store and validation time are this client's.
  bool hasValidationTime() const { return validation_time_.has_value(); }
  std::optional<std::time_t> validationTime() const { return validation_time_; }
  // The CA store, created empty on first use.
  Result<X509_STORE*> caStore();
  void setValidationTime(std::time_t now);

 private:
  Status handshake(Connection::TlsStream& stream, const PoolKey& key);

  boost::asio::io_context context_{1};
  X509_STORE* store_ = nullptr;  // owned; the connections' verification store
  std::optional<std::time_t> validation_time_;
  std::vector<std::unique_ptr<Connection>> idle_;  // oldest first
  uint64_t generation_ = 0;
  std::function<void()> abort_current_;
};

template <class Start, class Abort>
boost::system::error_code HttpClient::run(Start&& start, Abort&& abort) {
  io::CancelSignal* signal = io::currentCancel();
  if (signal && signal->canceled()) return boost::asio::error::operation_aborted;
  bool finished = false;
  boost::system::error_code result;
  start([&](const boost::system::error_code& ec) {
    result = ec;
    finished = true;
  });
  const uint64_t generation = ++generation_;
  if (signal) {
    abort_current_ = std::forward<Abort>(abort);
    // The cancel runs on another thread; it only posts, and the post is ignored once this
    // operation is over (a later operation has another generation).
    signal->setHook([this, generation] {
      boost::asio::post(context_, [this, generation] {
        if (generation == generation_ && abort_current_) abort_current_();
      });
    });
  }
  context_.restart();
  while (!finished) context_.run_one();
  if (signal) {
    signal->clearHook();
    abort_current_ = nullptr;
  }
  ++generation_;
  return result;
}

}  // namespace kelvarin::transport
