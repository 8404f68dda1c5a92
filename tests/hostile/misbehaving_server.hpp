// A loopback HTTP server (127.0.0.1, port 0) that answers like a hostile PDS: it serves the DID
// documents that point readers at itself, and answers every other request with one scripted
// fault (a lying length, an endless body, a bomb, a trickle, a reset, a head without end).
// Everything it does is bounded: at most 16 connections, every connection at most 60 s.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvarin::hostile {

// One accepted connection, as a fault sees it.
class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stopping, std::chrono::steady_clock::time_point deadline)
      : fd_(fd), stopping_(stopping), deadline_(deadline) {}
  // False once the peer is gone, the server stops or the connection's time is up.
  bool send(std::string_view bytes);
  // Waits `pause` unless the server stops first; false when it did.
  bool pause(std::chrono::milliseconds pause);
  // Ends the connection with a TCP reset instead of an orderly close.
  void reset();
  bool reading(std::string& head);  // the next request head; false when none comes

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  std::chrono::steady_clock::time_point deadline_;
};

using Fault = std::function<void(Connection&)>;

class MisbehavingServer {
 public:
  explicit MisbehavingServer(Fault fault);
  ~MisbehavingServer();  // stops, cuts every connection, joins
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base() const;

 private:
  void acceptLoop();
  void serve(int fd);

  Fault fault_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// Body generators for the faults.
std::string gzipOfZeros(size_t mebibytes);  // decodes to that many MiB of zeros
std::string zstdOfZeros(size_t mebibytes);

}  // namespace kelvarin::hostile
