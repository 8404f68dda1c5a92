/*
 * Runs a small HTTP/1.1 server on a loopback port, plain or over TLS, for tests to script. An
 * acceptor thread gives each connection a worker, which loops through readRequest, nextAnswer and
 * send until the peer leaves or an answer ends the connection. The public methods and the threads
 * share the script, handler and request list under one mutex, and one condition variable announces
 * new requests, new connections and the stop. The destructor unblocks every thread by shutting
 * down its socket, then joins them all before the state is freed.
 */
#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvarin::testing {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads b for the full length of a. The casts
  // matter since tolower is undefined for negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Returns the first match only; count() tells whether a header was repeated.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

size_t ReceivedRequest::count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                           [&](const auto& h) { return equalsIgnoreCase(h.first, name); }));
}

// The threads hold a raw pointer to this, so it lives on the heap at a fixed address and must
// outlive them.
struct HttpServer::State {
  int listen_fd = -1;
  SSL_CTX* tls = nullptr;
  std::thread acceptor;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::deque<Answer> script;
  Handler handler;
  std::vector<ReceivedRequest> requests;
  // Also the index of the next connection. It never goes down, so an index is not reused after its
  // worker has been joined.
  size_t connections = 0;
  std::vector<int> open_fds;
  // One thread per live connection; each files its index in `ended` as it leaves, and the
  // acceptor joins those before taking the next connection, so threads do not pile up.
  std::map<size_t, std::thread> workers;
  std::vector<size_t> ended;

  // Waits `delay` or until the server stops; false when it stops.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, which is true when stopping, hence the negation.
    return !changed.wait_for(lock, delay, [this] { return stopping; });
  }
  void holdUntilStop() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stopping; });
  }

  struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    // End of stream and errors both come back as 0, so callers treat them alike: the connection is
    // over.
    long read(char* buf, size_t len) {
      if (ssl) {
        int n = SSL_read(ssl, buf, static_cast<int>(len));
        return n > 0 ? n : 0;
      }
      ssize_t n = ::recv(fd, buf, len, 0);
      return n > 0 ? n : 0;
    }
    bool write(std::string_view data) {
      // A send may take only part of the data, so the loop goes on until all is written or the
      // peer is gone.
      while (!data.empty()) {
        long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                     : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    }
  };

  void acceptLoop() {
    for (;;) {
      int fd = ::accept(listen_fd, nullptr, nullptr);
      std::lock_guard lock(mutex);
      // Checked under the lock: a connection accepted after the destructor went through open_fds
      // would otherwise get a worker whose socket nobody shuts down, and the join would hang.
      if (stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      reapEnded();
      int one = 1;
      // Sends small writes at once, so that the pauses between pieces show on the wire.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      size_t index = connections++;
      open_fds.push_back(fd);
      // The entry is added while the mutex is held, and the worker needs that mutex to file its
      // index. So even a very short connection is in `workers` before it can appear in `ended`.
      workers.emplace(index, std::thread([this, fd, index] {
        serve(fd, index);
        std::lock_guard done(mutex);
        ended.push_back(index);
      }));
      changed.notify_all();
    }
  }

  // Under the mutex. A thread in `ended` has nothing left to do but return.
  void reapEnded() {
    for (size_t index : ended) {
      auto it = workers.find(index);
      it->second.join();
      workers.erase(it);
    }
    ended.clear();
  }

  void forget(int fd) {
    std::lock_guard lock(mutex);
    open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
  }

  void serve(int fd, size_t index) {
    Conn conn{fd, nullptr};
    if (tls) {
      conn.ssl = SSL_new(tls);
      SSL_set_fd(conn.ssl, fd);
      // The handshake runs in the worker, so a slow peer does not hold up accept. A failed one
      // leaves a counted connection but no recorded request.
      if (SSL_accept(conn.ssl) <= 0) {
        finish(conn, false);
        return;
      }
    }
    // Kept across requests: bytes read beyond one request belong to the next on the same
    // connection.
    std::string buffer;
    for (;;) {
      auto request = readRequest(conn, buffer, index);
      if (!request) break;
      Answer answer = nextAnswer(*request);
      if (!send(conn, *request, answer)) {
        // Only the reset fault ends with a hard close; the other reasons to stop close normally.
        finish(conn, answer.fault == Answer::Fault::reset);
        return;
      }
    }
    finish(conn, false);
  }

  void finish(Conn& conn, bool reset) {
    // Must come before close. Once closed, the number can be given to a new connection, and a
    // stale entry would make the destructor shut down or forget() remove the wrong one.
    forget(conn.fd);
    if (conn.ssl) {
      if (!reset) SSL_shutdown(conn.ssl);
      SSL_free(conn.ssl);
    }
    if (reset) {
      // Lingering switched on with a time of zero makes close drop unsent data and send a reset
      // instead of an orderly end.
      linger hard{1, 0};
      setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(conn.fd);
  }

  // Returns nullopt when the peer leaves early or the request line has fewer than two spaces. The
  // body is measured by Content-Length alone and is empty without it.
  std::optional<ReceivedRequest> readRequest(Conn& conn, std::string& buffer, size_t index) {
    char chunk[16384];
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      long n = conn.read(chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    ReceivedRequest request;
    request.connection = index;
    std::string_view head(buffer.data(), end);
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    size_t sp1 = line.find(' ');
    // The target lies between the first and last space: in "GET /a HTTP/1.1" these are at 3 and 6,
    // which leaves the 2 bytes "/a".
    size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t length = 0;
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      // The head was cut before the blank line, so its last field has no line end of its own.
      if (next == std::string_view::npos) next = head.size();
      std::string_view field = head.substr(pos, next - pos);
      size_t colon = field.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
        if (equalsIgnoreCase(field.substr(0, colon), "content-length")) length = std::stoul(std::string(value));
      }
      pos = next + 2;
    }
    buffer.erase(0, end + 4);
    while (buffer.size() < length) {
      long n = conn.read(chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    request.body = buffer.substr(0, length);
    // Removes just this body, so a request that arrived in the same read stays for the next call.
    buffer.erase(0, length);
    return request;
  }

  // The request is recorded before an answer is chosen, so waitForRequests also sees requests that
  // are never answered. Scripted answers go first, in order, whichever connection asks.
  Answer nextAnswer(const ReceivedRequest& request) {
    Handler current;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      changed.notify_all();
      if (!script.empty()) {
        Answer answer = std::move(script.front());
        script.pop_front();
        return answer;
      }
      // Copied so that it runs without the lock: a handler may then call the server's own methods
      // without deadlock. Several workers may run it at once.
      current = handler;
    }
    if (current) return current(request);
    return Answer::withStatus(500, "no scripted answer");
  }

  // False when the connection must end after this answer.
  bool send(Conn& conn, const ReceivedRequest& request, const Answer& answer) {
    switch (answer.fault) {
      case Answer::Fault::reset:
      case Answer::Fault::close: return false;
      case Answer::Fault::silence: holdUntilStop(); return false;
      case Answer::Fault::none: break;
    }
    if (answer.head_delay.count() > 0 && !pause(answer.head_delay)) return false;
    // Raw bytes replace the whole answer, so status, headers and body are ignored.
    if (!answer.raw.empty()) return conn.write(answer.raw) && !answer.close_after;

    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(reason(answer.status)) + "\r\n";
    bool has_length = false, has_encoding = false;
    for (const auto& [name, value] : answer.headers) {
      head += name + ": " + value + "\r\n";
      std::string lower = toLower(name);
      // Headers set by the answer go out as they are; the server adds its own framing only where
      // they have none.
      has_length |= lower == "content-length";
      has_encoding |= lower == "transfer-encoding";
    }
    // A HEAD answer still announces the body's length but sends no body.
    bool no_body = request.method == "HEAD" || answer.status == 204 || answer.status == 304;
    if (answer.chunked && !has_encoding) head += "Transfer-Encoding: chunked\r\n";
    if (!answer.chunked && !has_length && answer.status != 204 && answer.status != 304) {
      head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    head += "\r\n";
    if (!conn.write(head)) return false;
    if (no_body) return !answer.close_after;

    std::string_view body = answer.body;
    // The announced length stays that of the full body. With 10 bytes, stall_after 4 and pieces of
    // 3, the client gets 3 and 1, then waits for 6 that never come.
    size_t limit = answer.stall_after ? std::min(*answer.stall_after, body.size()) : body.size();
    size_t piece = answer.piece_bytes ? answer.piece_bytes : std::max<size_t>(limit, 1);
    for (size_t offset = 0; offset < limit; offset += piece) {
      // The delay falls between pieces, not before the first.
      if (offset > 0 && answer.piece_delay.count() > 0 && !pause(answer.piece_delay)) return false;
      std::string_view part = body.substr(offset, std::min(piece, limit - offset));
      if (answer.chunked) {
        char size[32];
        // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
        snprintf(size, sizeof size, "%zx\r\n", part.size());
        if (!conn.write(size) || !conn.write(part) || !conn.write("\r\n")) return false;
      } else if (!conn.write(part)) {
        return false;
      }
    }
    if (answer.stall_after) {
      // A chunked body stalls before its closing chunk, so even a full body looks unfinished to
      // the client.
      holdUntilStop();
      return false;
    }
    if (answer.chunked && !conn.write("0\r\n\r\n")) return false;
    return !answer.close_after;
  }
};

HttpServer::HttpServer() : state_(std::make_unique<State>()) {
  // TLS writes go through write(2); a peer that left must give EPIPE, not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  state_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(state_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, which getsockname reads back below; test runs side by
  // side do not collide.
  addr.sin_port = 0;
  if (::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state_->listen_fd, SOMAXCONN) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket is already listening.
  state_->acceptor = std::thread([s = state_.get()] { s->acceptLoop(); });
}

// The delegated constructor has finished by the time this body runs, so a throw here still runs
// the destructor, which stops the acceptor.
HttpServer::HttpServer(const LeafCert& tls_cert) : HttpServer() {
  tls_ = true;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* cert_bio = BIO_new_mem_buf(tls_cert.cert_pem.data(), static_cast<int>(tls_cert.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO* key_bio = BIO_new_mem_buf(tls_cert.key_pem.data(), static_cast<int>(tls_cert.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  // The context took its own references, so the local ones are released on success and failure
  // alike; these calls accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("test server: bad TLS certificate");
  }
  std::lock_guard lock(state_->mutex);  // the acceptor reads tls under the lock
  state_->tls = ctx;
}

HttpServer::~HttpServer() {
  std::map<size_t, std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    ::shutdown(state_->listen_fd, SHUT_RDWR);
    // Wakes workers blocked in a read or write; those in a pause or hold are woken by the notify.
    for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined first, and without the lock it needs to see `stopping`. After this no new worker can
  // appear.
  state_->acceptor.join();
  {
    std::lock_guard lock(state_->mutex);
    // Moved out so that the joins run without the mutex, which each worker still takes on its way
    // out.
    workers.swap(state_->workers);
  }
  for (auto& [index, worker] : workers) worker.join();
  ::close(state_->listen_fd);
  if (state_->tls) SSL_CTX_free(state_->tls);
}

void HttpServer::script(std::vector<Answer> answers) {
  std::lock_guard lock(state_->mutex);
  // Appends to whatever earlier calls left unused.
  for (auto& answer : answers) state_->script.push_back(std::move(answer));
}

void HttpServer::setHandler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

std::string HttpServer::url(std::string_view path, std::string_view host) const {
  std::string out = tls_ ? "https://" : "http://";
  out += host;
  out += ":" + std::to_string(port_);
  out += path;
  return out;
}

// Returns a copy, which later requests do not change.
std::vector<ReceivedRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

size_t HttpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// count is the total since the server started, not the number of new requests. Returns false if
// the timeout passes first.
bool HttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

}  // namespace kelvarin::testing
