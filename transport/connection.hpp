// One TCP connection, plain or TLS, with its read buffer, and the key it is pooled under.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "transport/zeroing_allocator.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace kelvarin::transport {

// Connections are pooled by the host they present (Host, TLS server name), port, protocol and the
// host or address they were dialled at.
struct PoolKey {
  std::string host;  // lower case
  uint16_t port = 0;
  bool tls = false;
  std::string dial;  // lower case
  friend bool operator==(const PoolKey&, const PoolKey&) = default;
};

class Connection {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using TlsStream = boost::asio::ssl::stream<Socket>;

  // Reads go through a buffer of this size: a large body arrives in a few system calls (8 KiB
  // took one per 8 KiB, and as many trips through the event loop).
  static constexpr size_t kReadBufferBytes = 65536;
  // Holds response bytes (tokens among them): zeroed whenever it is freed, also on growth.
  using ReadBuffer = boost::beast::basic_flat_buffer<ZeroingAllocator<char>>;

  Connection(PoolKey key, Socket socket) : key_(std::move(key)), socket_(std::move(socket)) {
    buffer_.reserve(kReadBufferBytes);
  }
  Connection(PoolKey key, std::unique_ptr<TlsStream> tls)
      : key_(std::move(key)), socket_(tls->get_executor()), tls_(std::move(tls)) {
    buffer_.reserve(kReadBufferBytes);
  }

  const PoolKey& key() const { return key_; }
  Socket& socket() { return tls_ ? tls_->next_layer() : socket_; }
  ReadBuffer& buffer() { return buffer_; }

  // Calls `f` with the stream to read and write: the TLS stream or the plain socket.
  template <class F>
  decltype(auto) withStream(F&& f) {
    if (tls_) return f(*tls_);
    return f(socket_);
  }

 private:
  PoolKey key_;
  Socket socket_;                    // the plain socket, unused under TLS
  std::unique_ptr<TlsStream> tls_;   // owns its own socket
  ReadBuffer buffer_;
};

}  // namespace kelvarin::transport
