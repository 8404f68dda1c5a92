/*
 * Starts the peer servers as a child process, or attaches to running ones, and talks to them over
 * HTTP. Peers::start spawns the start script and waits on a pipe for one JSON line that carries
 * the URLs and the signing secret; the destructor stops that child through the stored PID.
 * createAccount goes through postJson, while mintAccessToken signs a token locally with the secret
 * from the ready line and sends nothing. Errors leave through fail as exceptions, so the order of
 * cleanup and throwing matters throughout.
 */
#include "tests/peers/peers.hpp"

#include "platform/base64.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvarin::testing {
namespace {

// A cold start takes about a second; a loaded CI machine may need far more.
constexpr auto kReadyTimeout = std::chrono::seconds(90);
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr auto kStopPoll = std::chrono::milliseconds(50);
constexpr long kRequestTimeoutS = 30;

[[noreturn]] void fail(std::string what) { throw std::runtime_error("peers: " + what); }

// A member that is absent and one that is not a string fail alike. The text is copied out because
// the view points into the parsed document.
std::string memberText(const json::Value& v, std::string_view name) {
  const json::Value* m = v.find(name);
  const std::string_view* s = m ? m->getString() : nullptr;
  if (!s) fail("answer has no \"" + std::string(name) + "\"");
  return std::string(*s);
}

// Reads one line from `fd` within the deadline; empty when the child closed its output first.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail("servers did not report ready in time");
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A timeout or a poll error goes round again, and the deadline check at the top of the loop
    // ends the wait by throwing.
    if (n <= 0) continue;
    char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // Text read before the end of output is dropped: a line without its newline is not a ready
    // line, and start takes the empty result as an early exit.
    if (got <= 0) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// curl may call this several times for one body, so it appends. Returning anything but the full
// byte count would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

// Throws when the transfer itself fails; an HTTP error status is returned like any other, so
// callers must check `status`.
PostAnswer postJson(const std::string& url, std::string_view body, std::string_view bearer) {
  CURL* curl = curl_easy_init();
  if (!curl) fail("curl_easy_init failed");
  PostAnswer answer;
  // curl keeps a pointer to the POST data instead of copying it, so this copy must live until the
  // transfer is done. It also gives the view a terminated buffer.
  std::string payload(body);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string auth;
  if (!bearer.empty()) {
    auth = "Authorization: Bearer " + std::string(bearer);
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestTimeoutS);
  // Ignores any proxy set in the environment, which could not reach this machine's loopback ports.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Thrown after the list and handle are released, so a failed request leaks neither.
  if (rc != CURLE_OK) fail(url + ": " + curl_easy_strerror(rc));
  return answer;
}

std::unique_ptr<Peers> Peers::start() {
#ifdef KELVARIN_PEERS_MODULES
  // The keyring wrapper gives tests a throw-away HOME, so the cache is named here, not searched.
  ::setenv("KELVARIN_PEERS_MODULES", KELVARIN_PEERS_MODULES, 0);
#endif
  int out[2];
  // Both ends close on exec; the copy that adddup2 puts on standard output does not. The child
  // thus holds no stray write end that would hide the end of its output.
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string script = KELVARIN_PEERS_START;
  std::string parent = std::to_string(::getpid());
  std::vector<char*> argv{script.data(), const_cast<char*>("--parent"), parent.data(), nullptr};
  // Created before the spawn so that any later throw runs the destructor, which stops the child.
  // The constructor is private, hence no make_unique.
  std::unique_ptr<Peers> peers(new Peers);
  int rc = ::posix_spawn(&peers->pid_, script.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    // A failed posix_spawn leaves the PID unspecified, and the destructor must not signal whatever
    // number is there.
    peers->pid_ = -1;
    fail("cannot run " + script);
  }
  std::string line;
  try {
    line = readLine(out[0], std::chrono::steady_clock::now() + kReadyTimeout);
  } catch (...) {
    ::close(out[0]);
    throw;
  }
  ::close(out[0]);
  if (line.empty()) fail("servers exited before they were ready (see the lines above)");
  auto ready = json::parse(line);
  if (!ready) fail("unreadable ready line: " + line);
  peers->pds_url_ = memberText(*ready, "pds");
  peers->plc_url_ = memberText(*ready, "plc");
  peers->jwt_secret_ = memberText(*ready, "jwtSecret");
  auto colon = peers->pds_url_.rfind(':');
  peers->pds_port_ = static_cast<uint16_t>(std::stoi(peers->pds_url_.substr(colon + 1)));
  return peers;
}

// pid_ stays -1, which keeps the destructor from stopping servers it does not own. The signing
// secret is not read here, so mintAccessToken needs peers made by start.
std::unique_ptr<Peers> Peers::attach(std::string pds_url, std::string plc_url) {
  std::unique_ptr<Peers> peers(new Peers);
  auto colon = pds_url.rfind(':');
  if (colon == std::string::npos) fail("no port in " + pds_url);
  // Parsed before the move below, which leaves pds_url without its text.
  peers->pds_port_ = static_cast<uint16_t>(std::stoi(pds_url.substr(colon + 1)));
  peers->pds_url_ = std::move(pds_url);
  peers->plc_url_ = std::move(plc_url);
  return peers;
}

Peers::~Peers() {
  // More than a shortcut: kill with PID -1 would signal every process this user may signal, and 0
  // the whole process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // WNOHANG returns 0 while the child still runs. Once the PID comes back the child is reaped
    // and its number may be reused, so it must not be signalled again.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(kStopPoll);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string Peers::pdsAddressUrl() const { return "http://127.0.0.1:" + std::to_string(pds_port_); }

// Two requests in a fixed order: the access token from createAccount authorizes createAppPassword.
// The name "alice" gives the handle "alice.test" and the password "pw-alice-account".
PeerAccount Peers::createAccount(std::string_view name) {
  PeerAccount account;
  account.handle = std::string(name) + ".test";
  account.password = "pw-" + std::string(name) + "-account";
  std::string body;
  json::Writer w(body);
  w.beginObject()
      .member("handle", account.handle)
      .member("email", std::string(name) + "@example.test")
      .member("password", account.password)
      .endObject();
  std::string base = pdsAddressUrl() + "/xrpc/";
  auto created = postJson(base + "com.atproto.server.createAccount", body);
  if (created.status != 200) fail("createAccount: " + created.body);
  auto made = json::parse(created.body);
  if (!made) fail("createAccount: unreadable answer");
  account.did = memberText(*made, "did");
  std::string access = memberText(*made, "accessJwt");

  auto app = postJson(base + "com.atproto.server.createAppPassword", R"({"name":"kelvarin-test"})",
                      access);
  if (app.status != 200) fail("createAppPassword: " + app.body);
  auto granted = json::parse(app.body);
  if (!granted) fail("createAppPassword: unreadable answer");
  // In this answer "password" is the new app password, not the account's own.
  account.app_password = memberText(*granted, "password");
  return account;
}

// Builds a JWT: header and claims are base64url-encoded and joined by a dot, and the HMAC covers
// exactly that text. `iat` is set two hours before `exp`, so exp 10000 gives iat 2800; an `exp` in
// the past makes an expired token.
std::string Peers::mintAccessToken(std::string_view did, int64_t exp) const {
  std::string claims;
  json::Writer w(claims);
  w.beginObject()
      .member("scope", "com.atproto.appPass")
      .member("aud", "did:web:localhost")
      .member("sub", did)
      .memberInt("iat", exp - 7200)
      .memberInt("exp", exp)
      .endObject();
  std::string input = base64::encodeUrl(std::string_view(R"({"typ":"at+jwt","alg":"HS256"})")) +
                      "." + base64::encodeUrl(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), jwt_secret_.data(), static_cast<int>(jwt_secret_.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &mac_len);
  // Only the bytes HMAC wrote are encoded: 32 for SHA-256, though the buffer has room for the
  // largest digest.
  return input + "." + base64::encodeUrl(std::span<const uint8_t>(mac, mac_len));
}

}  // namespace kelvarin::testing
