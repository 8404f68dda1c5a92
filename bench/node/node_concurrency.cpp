// N record reads at once through the test host (the library loaded as the engine loads it), one
// node signed in to a loopback PDS: N = 1, 10, 100, 1000 against a server that answers at once and
// one that waits 1 s before each answer, over plain HTTP and over TLS trusting the system bundle
// plus the test root (through SSL_CERT_FILE). Reported per case: wall time, CPU of the whole
// process (cpu_s), the main thread's time to start the N jobs (start_ms), peak thread count,
// peak resident size (VmHWM, MiB), failed requests and, against the slow server, the CPU per
// second while every request waits (wait_cpu_per_s, when the jobs started within 500 ms). The servers run in a child process so that
// their threads and memory stay out of the numbers. The run ends with the CPU spent waiting
// (the 1 s server's CPU less the instant one's, same N and protocol).
#include "bench/support/measure.hpp"
#include "tests/host/host.hpp"
#include "tests/support/http_server.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kelvarin {
namespace {

using host::Value;
using testing::Answer;

constexpr std::string_view kSession =
    R"({"did":"did:plc:benchalice00000000000000","handle":"alice.test","accessJwt":"access-1",)"
    R"("refreshJwt":"refresh-1"})";
constexpr auto kCaseLimit = std::chrono::seconds(120);

// Ports of the child's servers: [tls][slow].
std::array<std::array<uint16_t, 2>, 2> g_ports{};
pid_t g_child = -1;
int g_child_stop = -1;  // closing it ends the child

testing::TestCa& testCa() {
  static testing::TestCa ca;
  return ca;
}

Answer answerFor(const testing::ReceivedRequest& r, bool slow) {
  if (r.target.find("createSession") != std::string::npos) {
    return Answer::ok(std::string(kSession)).header("Content-Type", "application/json");
  }
  Answer a = Answer::ok(R"({"uri":"at://did:plc:benchalice00000000000000/app.test.item/k","cid":"bafy","value":{"n":1}})")
                 .header("Content-Type", "application/json");
  if (slow) a.head_delay = std::chrono::seconds(1);
  return a;
}

// Forks the servers off before any thread exists; the child serves until the pipe closes.
bool startServers() {
  int ports[2], stop[2];
  if (pipe(ports) != 0 || pipe(stop) != 0) return false;
  const testing::LeafCert leaf = testCa().issueLocalhost();
  g_child = fork();
  if (g_child < 0) return false;
  if (g_child == 0) {
    close(ports[0]);
    close(stop[1]);
    std::unique_ptr<testing::HttpServer> servers[2][2];
    for (int tls = 0; tls < 2; ++tls) {
      for (int slow = 0; slow < 2; ++slow) {
        auto& s = servers[tls][slow];
        s = tls ? std::make_unique<testing::HttpServer>(leaf) : std::make_unique<testing::HttpServer>();
        s->setHandler([slow](const testing::ReceivedRequest& r) { return answerFor(r, slow != 0); });
        uint16_t port = s->port();
        if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
      }
    }
    char byte;
    while (read(stop[0], &byte, 1) > 0) {
    }
    _exit(0);  // no destructors: the parent owns the CA's files
  }
  close(ports[1]);
  close(stop[0]);
  g_child_stop = stop[1];
  for (auto& row : g_ports) {
    for (auto& port : row) {
      if (read(ports[0], &port, sizeof port) != sizeof port) return false;
    }
  }
  close(ports[0]);
  return true;
}

void stopServers() {
  if (g_child <= 0) return;
  close(g_child_stop);
  waitpid(g_child, nullptr, 0);
}

host::Host& theHost() {
  static host::Host h{host::EngineVersion{4, 2, 0}};
  static bool loaded = [] {
    bool ok = h.load();
    h.initialize();
    return ok;
  }();
  if (!loaded) std::fprintf(stderr, "the library did not load\n");
  return h;
}

void Reads(benchmark::State& state, bool tls, bool slow) {
  const size_t n = static_cast<size_t>(state.range(0));
  host::Host& h = theHost();
  const std::string base =
      std::string(tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(g_ports[tls][slow]);
  for (auto _ : state) {
    host::Object* node = h.create();
    h.call(node, "configure", {Value::string(base), Value::string("org.kelvarin.bench")});
    h.signals.clear();
    h.call(node, "login", {Value::string("alice.test"), Value::string("app-password")});
    if (!h.pumpUntil(node, 1, 3000) || h.signals[0].name != "authenticated") {
      state.SkipWithError("sign-in failed");
      h.free(node);
      return;
    }
    h.signals.clear();

    // Memory the earlier cases freed goes back first, so that the peak is this case's.
    malloc_trim(0);
    bench::resetPeakResident();
    long peak_threads = bench::statusField("Threads");
    const double cpu_start = bench::processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; ++i) {
      h.call(node, "request_get_record", {Value::string(""), Value::string("app.test.item"), Value::string("k")});
    }
    const auto started = std::chrono::steady_clock::now();
    auto last_sample = started;
    // With the slow server nothing answers before 1 s: CPU between 600 and 950 ms after the
    // start, while no answer has come yet, is what waiting costs (when the jobs had all started).
    std::optional<double> wait_from, wait_to;
    while (h.signals.size() < n && std::chrono::steady_clock::now() - start < kCaseLimit) {
      h.process(node);
      auto now = std::chrono::steady_clock::now();
      if (slow && h.signals.empty() && started - start < std::chrono::milliseconds(500)) {
        if (!wait_from && now - start >= std::chrono::milliseconds(600)) wait_from = bench::processCpuSeconds();
        if (wait_from && !wait_to && now - start >= std::chrono::milliseconds(950)) wait_to = bench::processCpuSeconds();
      }
      if (now - last_sample >= std::chrono::milliseconds(20)) {
        peak_threads = std::max(peak_threads, bench::statusField("Threads"));
        last_sample = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto end = std::chrono::steady_clock::now();
    const double cpu = bench::processCpuSeconds() - cpu_start;
    size_t failures = n - std::min(n, h.signals.size());  // unanswered ones count as failed
    std::map<std::string, size_t> errors;
    for (const auto& s : h.signals) {
      if (s.name == "record_received") continue;
      ++failures;
      ++errors[s.name == "request_failed" && s.args.size() > 2 ? s.args[2].utf8() : s.name];
    }
    const double wall = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_s"] = cpu;
    state.counters["start_ms"] = std::chrono::duration<double, std::milli>(started - start).count();
    state.counters["peak_threads"] = static_cast<double>(peak_threads);
    state.counters["vmhwm_mb"] = static_cast<double>(bench::statusField("VmHWM")) / 1024.0;
    state.counters["failures"] = static_cast<double>(failures);
    if (wait_from && wait_to) state.counters["wait_cpu_per_s"] = (*wait_to - *wait_from) / 0.35;
    for (const auto& [message, count] : errors) std::fprintf(stderr, "  %zu x %s\n", count, message.c_str());
    h.free(node);
    h.signals.clear();
    // Let the finished jobs' threads go before the next case.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
}

void registerCases() {
  for (bool tls : {false, true}) {
    for (bool slow : {false, true}) {
      std::string name = std::string("Reads/") + (tls ? "tls" : "plain") + (slow ? "/slow_1s" : "/instant");
      benchmark::RegisterBenchmark(name.c_str(), Reads, tls, slow)
          ->Arg(1)->Arg(10)->Arg(100)->Arg(1000)
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
}

// Prints the CPU spent waiting on the slow server once the cases ran.
class WaitReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("cpu_s");
      if (!run.error_occurred && it != run.counters.end()) cpu_[run.run_name.str()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nCPU spent waiting (1 s server less instant server):\n");
    for (const auto& [name, cpu] : cpu_) {
      auto at = name.find("/slow_1s");
      if (at == std::string::npos) continue;
      std::string instant = name;
      instant.replace(at, 8, "/instant");
      if (auto other = cpu_.find(instant); other != cpu_.end()) {
        std::printf("  %-32s %.3f CPU-s\n", name.c_str(), cpu - other->second);
      }
    }
  }

 private:
  std::map<std::string, double> cpu_;
};

}  // namespace
}  // namespace kelvarin

int main(int argc, char** argv) {
  using namespace kelvarin;
  if (!startServers()) {
    std::fprintf(stderr, "cannot start the servers\n");
    return 1;
  }
  const std::string bundle = bench::systemBundleWith(testCa().rootPem());
  if (bundle.empty()) {
    std::fprintf(stderr, "cannot read the system CA bundle\n");
    stopServers();
    return 1;
  }
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  // No keychain: sessions stay in memory, and no Secret Service call waits.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvarin-bench", 1);

  registerCases();
  benchmark::Initialize(&argc, argv);
  WaitReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  stopServers();
  std::remove(bundle.c_str());
  return 0;
}
