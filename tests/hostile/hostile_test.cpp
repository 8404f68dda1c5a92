// What a hostile server can do to a game that reads from it, through the built library as Godot
// loads it: every fault ends in one failure signal with its error name, within the time the
// README gives, and the process grows by less than 64 MiB on the way. Each row runs in a child
// process (tests/hostile/row.cpp) against a server of its own, all rows at once.
#include "tests/hostile/misbehaving_server.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvarin::hostile {
namespace {

using namespace std::chrono_literals;

constexpr long kGrowthLimitKib = 64 * 1024;
// A sanitizer's own bookkeeping would count as growth.
#ifdef KELVARIN_SANITIZED
constexpr bool kMeasuresGrowth = false;
#else
constexpr bool kMeasuresGrowth = true;
#endif
// A child past either of these is stopped: it would have grown or waited without bound.
constexpr long kKillAtKib = 1024 * 1024;
constexpr auto kChildLife = 90s;
constexpr size_t kMaxSent = size_t{1} << 30;  // what one endless answer sends at most

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

Fault endlessBody(std::string framing, std::string block) {
  return [framing, block](Connection& c) {
    if (!c.send(kHead + framing + "\r\n")) return;
    for (size_t sent = 0; sent < kMaxSent && c.send(block); sent += block.size()) {
    }
  };
}
Fault announcing(std::string length) { return endlessBody("Content-Length: " + length + "\r\n", std::string(65536, ' ')); }
Fault endlessChunks() {
  return endlessBody("Transfer-Encoding: chunked\r\n", "10000\r\n" + std::string(65536, ' ') + "\r\n");
}
Fault encoded(std::string encoding, std::string body) {
  return [encoding, body](Connection& c) {
    c.send(kHead + "Content-Encoding: " + encoding + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body);
    c.pause(60s);  // the rest is the client's to refuse
  };
}
Fault trickle() {
  return [](Connection& c) {
    if (!c.send(kHead + "Content-Length: 100000\r\n\r\n")) return;
    for (int i = 0; i < 60 && c.send(" ") && c.pause(1s); ++i) {
    }
  };
}
Fault resetMidBody() {
  return [](Connection& c) {
    if (c.send(kHead + "Content-Length: 1000000\r\n\r\n" + std::string(16384, ' ')) && c.pause(200ms)) c.reset();
  };
}
Fault endlessHead() { return endlessBody("X-Filler: ", std::string(65536, 'a')); }

struct Row {
  std::string name;
  std::string operation;  // of the node: get_record, list_records (another account's) or login
  Fault fault;
  std::string signal, error, message;
  std::chrono::duration<double> within;  // the README's time for this failure
  std::chrono::duration<double> not_before{0};
};

struct Report {
  std::map<std::string, std::string> fields;  // what the child printed
  std::string ended;                          // how the child ended, when not by itself
  std::string field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
};

long rssKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Runs one row's child against `base`, stopping it when it outgrows kKillAtKib or kChildLife.
Report runChild(const std::string& operation, const std::string& base) {
  Report report;
  int out[2];
  if (::pipe(out) != 0) return {{}, "no pipe"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = KELVARIN_HOSTILE_ROW;
  std::vector<char*> argv = {program.data(), const_cast<char*>(operation.c_str()), const_cast<char*>(base.c_str()),
                             nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return {{}, "cannot start " + program};
  }

  const auto until = std::chrono::steady_clock::now() + kChildLife;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const long rss = rssKib(pid);
    const char* why = rss > kKillAtKib ? "grew past 1 GiB" : std::chrono::steady_clock::now() > until ? "ran 90 s" : nullptr;
    if (why) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      report.ended = std::string("stopped: ") + why;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (report.ended.empty() && WIFSIGNALED(status)) report.ended = "died of signal " + std::to_string(WTERMSIG(status));
  if (report.ended.empty() && WEXITSTATUS(status) != 0) report.ended = "exit " + std::to_string(WEXITSTATUS(status));

  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) report.fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return report;
}

TEST(Hostile, BombsDecodeToWhatTheyClaim) {
  // The rows below are only as strong as their bombs.
  const std::string gz = gzipOfZeros(64);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  size_t decoded = 0;
  int ret = Z_OK;
  while (ret == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ret = inflate(&z, Z_NO_FLUSH);
    decoded += out.size() - z.avail_out;
  }
  inflateEnd(&z);
  EXPECT_EQ(ret, Z_STREAM_END);  // the trailer's check value and length hold
  EXPECT_EQ(decoded, size_t{64} << 20);
  EXPECT_LT(gz.size(), size_t{128} << 10);

  const std::string zs = zstdOfZeros(64);
  EXPECT_EQ(ZSTD_getFrameContentSize(zs.data(), zs.size()), uint64_t{64} << 20);
}

TEST(Hostile, EveryFaultEndsInOneFailureWithinItsTimeAndBoundedMemory) {
  const std::string gzip_bomb = gzipOfZeros(1024);   // 1 GiB
  const std::string zstd_bomb = zstdOfZeros(1024);
  // A size limit is reached within seconds on loopback, long before a guard could stop it.
  constexpr auto kSoon = 10s;
  const Row rows[] = {
      {"length 2^64-1", "get_record", announcing("18446744073709551615"), "request_failed", "NetworkError",
       "ResponseTooLarge", kSoon},
      {"length 2^63-1", "get_record", announcing("9223372036854775807"), "request_failed", "NetworkError",
       "ResponseTooLarge", kSoon},
      {"length 64 GiB", "get_record", announcing("68719476736"), "request_failed", "NetworkError",
       "ResponseTooLarge", kSoon},
      {"endless chunked body", "get_record", endlessChunks(), "request_failed", "NetworkError", "ResponseTooLarge",
       kSoon},
      {"endless chunked page", "list_records", endlessChunks(), "request_failed", "NetworkError", "ResponseTooLarge",
       kSoon},
      {"endless chunked session", "login", endlessChunks(), "authentication_failed", "NetworkError",
       "ResponseTooLarge", kSoon},
      {"gzip bomb", "get_record", encoded("gzip", gzip_bomb), "request_failed", "NetworkError", "ResponseTooLarge",
       kSoon},
      {"gzip bomb page", "list_records", encoded("gzip", gzip_bomb), "request_failed", "NetworkError",
       "ResponseTooLarge", kSoon},
      {"zstd bomb", "get_record", encoded("zstd", zstd_bomb), "request_failed", "NetworkError", "ResponseTooLarge",
       kSoon},
      {"zstd bomb session", "login", encoded("zstd", zstd_bomb), "authentication_failed", "NetworkError",
       "ResponseTooLarge", kSoon},
      // Under 4096 bytes per second over the last 10 s, once 10 s have passed.
      {"1 byte per second", "get_record", trickle(), "request_failed", "NetworkError", "TransferTooSlow", 13s, 10s},
      {"reset mid-body", "get_record", resetMidBody(), "request_failed", "NetworkError", "ConnectionResetByPeer",
       kSoon},
      {"head without end", "get_record", endlessHead(), "request_failed", "NetworkError", "HttpHeadersOversize",
       kSoon},
      // ROW TO ADD: a foreign PDS whose read redirects to a LAN address (10.0.0.1) fails without
      // a connection leaving loopback. The screen and pin of another account's PDS apply outside
      // loopback test mode only, and the node offers no way to route a screened address to this
      // server, so here the redirect would be followed off loopback: the row is not run yet.
  };

  std::vector<Report> reports(std::size(rows));
  {
    std::vector<std::thread> running;
    for (size_t i = 0; i < std::size(rows); ++i) {
      running.emplace_back([&, i] {
        MisbehavingServer server(rows[i].fault);
        reports[i] = runChild(rows[i].operation, server.base());
      });
    }
    for (auto& t : running) t.join();
  }

  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const Report& r = reports[i];
    SCOPED_TRACE(row.name);
    if (!r.ended.empty()) {
      ADD_FAILURE() << "the row's process " << r.ended;
      continue;
    }
    EXPECT_EQ(r.field("signals"), "1");
    EXPECT_EQ(r.field("signal"), row.signal);
    EXPECT_EQ(r.field("error"), row.error);
    EXPECT_EQ(r.field("message"), row.message);
    const double seconds = std::stod(r.field("seconds").empty() ? "-1" : r.field("seconds"));
    EXPECT_GE(seconds, row.not_before.count());
    EXPECT_LE(seconds, row.within.count());
    const long growth = std::stol(r.field("peak_kib").empty() ? "0" : r.field("peak_kib")) -
                        std::stol(r.field("start_kib").empty() ? "0" : r.field("start_kib"));
    if (kMeasuresGrowth) {
      EXPECT_LT(growth, kGrowthLimitKib) << "grew by " << growth << " KiB";
    }
    std::printf("%-26s %-22s %7.2f s  +%ld KiB\n", row.name.c_str(), r.field("message").c_str(), seconds, growth);
  }
}

}  // namespace
}  // namespace kelvarin::hostile
