#include "tests/hostile/misbehaving_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>

namespace kelvarin::hostile {
namespace {

constexpr size_t kMaxConnections = 16;
constexpr auto kConnectionLife = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr size_t kMaxRequestHead = 65536;
constexpr size_t kMiB = size_t{1} << 20;

int pollFor(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(kPoll.count()));
}

}  // namespace

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_.load() || std::chrono::steady_clock::now() > deadline_) return false;
    if (pollFor(fd_, POLLOUT) <= 0) continue;
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Connection::pause(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_.load()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, until - std::chrono::steady_clock::now()));
  }
  return true;
}

void Connection::reset() {
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::shutdown(fd_, SHUT_RD);
}

bool Connection::reading(std::string& head) {
  head.clear();
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (stopping_.load() || std::chrono::steady_clock::now() > deadline_ || head.size() > kMaxRequestHead) return false;
    if (pollFor(fd_, POLLIN) <= 0) continue;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

MisbehavingServer::MisbehavingServer(Fault fault) : fault_(std::move(fault)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;  // port 0 stays: the rows fail to connect and say so
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

MisbehavingServer::~MisbehavingServer() {
  stopping_.store(true);
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mutex_);
  for (auto& t : connections_) t.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string MisbehavingServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void MisbehavingServer::acceptLoop() {
  while (!stopping_.load()) {
    if (pollFor(listener_, POLLIN) <= 0) continue;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (connections_.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void MisbehavingServer::serve(int fd) {
  Connection connection(fd, stopping_, std::chrono::steady_clock::now() + kConnectionLife);
  std::string head;
  while (connection.reading(head)) {
    // The directory's answer for any DID: a document whose PDS is this server.
    if (head.starts_with("GET /did:")) {
      const std::string did = head.substr(4, head.find(' ', 4) - 4).substr(1);
      const std::string document = R"({"id":")" + did + R"(","alsoKnownAs":["at://hostile.test"],)" +
                                   R"("service":[{"id":"#atproto_pds","type":"AtprotoPersonalDataServer",)" +
                                   R"("serviceEndpoint":")" + base() + R"("}]})";
      if (!connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(document.size()) + "\r\n\r\n" + document)) {
        return;
      }
      continue;
    }
    fault_(connection);
    return;
  }
}

std::string gzipOfZeros(size_t mebibytes) {
  // After a full flush the compressor starts from nothing, so every further MiB of zeros
  // compresses to the same bytes: copy them instead of compressing a GiB.
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(kMiB, '\0');
  auto pass = [&](size_t input, int flush) {
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(input);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  std::string out = pass(kMiB, Z_FULL_FLUSH);
  const std::string again = pass(kMiB, Z_FULL_FLUSH);
  std::string end = pass(0, Z_FINISH);  // the last, empty block and the trailer of 2 MiB
  deflateEnd(&z);
  for (size_t i = 1; i < mebibytes; ++i) out += again;
  const uLong one = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(kMiB));
  uLong crc = one;
  for (size_t i = 1; i < mebibytes; ++i) crc = crc32_combine(crc, one, static_cast<z_off_t>(kMiB));
  const uint32_t size = static_cast<uint32_t>(mebibytes * kMiB);
  for (int i = 0; i < 4; ++i) {
    end[end.size() - 8 + i] = static_cast<char>(crc >> (8 * i));
    end[end.size() - 4 + i] = static_cast<char>(size >> (8 * i));
  }
  return out + end;
}

std::string zstdOfZeros(size_t mebibytes) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setPledgedSrcSize(c, mebibytes * kMiB);
  std::string zeros(kMiB, '\0');
  std::string out;
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  for (size_t i = 0; i < mebibytes; ++i) {
    const bool last = i + 1 == mebibytes;
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    size_t remaining = 0;
    do {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      remaining = ZSTD_compressStream2(c, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      out.append(buffer.data(), o.pos);
    } while (!ZSTD_isError(remaining) && (last ? remaining != 0 : in.pos < in.size));
  }
  ZSTD_freeCCtx(c);
  return out;
}

}  // namespace kelvarin::hostile
