// Client.fetch against libcurl on the same server in the same run: kept-alive connections with a
// 1 KiB and a 256 KiB body, and a fresh client (or curl handle) per request over plain HTTP and
// TLS, trusting the system's roots plus the server's. Beside wall time each case reports the CPU
// of all threads per request (cpu_us), and the run ends with the ratios to libcurl.
//
// By default the servers are in-process loopback ones. An outside server (nginx, say) that serves
// /1024 and /262144 with bodies of those sizes takes their place:
//   transport_fetch_vs_curl --url-base http://127.0.0.1:8080
//   transport_fetch_vs_curl --url-base https://localhost:8443 --ca-file ca.pem
// (both --url-base options may be given). Interleaved rounds with medians:
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "bench/support/measure.hpp"
#include "bench/support/ratio_reporter.hpp"
#include "transport/client.hpp"
#include "tests/support/http_server.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvarin {
namespace {

using testing::Answer;
using testing::HttpServer;

// Where the requests go: an outside server when given, else an in-process one.
struct Target {
  std::string base;      // "http://127.0.0.1:8080", no final slash
  std::string ca_path;   // the CA file curl is given and our bundle copy holds (TLS)
};
Target g_targets[2];  // [0] plain, [1] TLS
std::string g_bundle;  // the system bundle plus the server's CA

testing::TestCa& testCa() {
  static testing::TestCa ca;
  return ca;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One in-process server per protocol for the whole run, when no outside one was named.
void ensureServer(bool tls) {
  static std::unique_ptr<HttpServer> servers[2];
  Target& target = g_targets[tls ? 1 : 0];
  if (!target.base.empty()) return;
  auto& slot = servers[tls ? 1 : 0];
  slot = tls ? std::make_unique<HttpServer>(testCa().issueLocalhost()) : std::make_unique<HttpServer>();
  auto bodies = std::make_shared<std::map<std::string, std::string>>();
  for (size_t size : {size_t{1024}, size_t{262144}}) (*bodies)["/" + std::to_string(size)] = std::string(size, 'x');
  slot->setHandler([bodies](const testing::ReceivedRequest& r) {
    auto it = bodies->find(r.target);
    return it == bodies->end() ? Answer::withStatus(404) : Answer::ok(it->second);
  });
  target.base = slot->url("", tls ? "localhost" : "127.0.0.1");
  if (tls) target.ca_path = testCa().pemPath();
}

std::string urlFor(bool tls, int64_t size) {
  ensureServer(tls);
  return g_targets[tls ? 1 : 0].base + "/" + std::to_string(size);
}

// Per request, all threads.
class CpuCounter {
 public:
  explicit CpuCounter(benchmark::State& state) : state_(state), start_(bench::processCpuSeconds()) {}
  ~CpuCounter() {
    state_.counters["cpu_us"] =
        benchmark::Counter((bench::processCpuSeconds() - start_) * 1e6, benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  double start_;
};

Client::FetchOptions get(const std::string& url) {
  return {.url = url, .method = Client::Method::GET, .on_redirect = Client::OnRedirect::refuse};
}

Client::FetchOptions unwatched(const std::string& url) {
  auto options = get(url);
  options.head_deadline_ns = 0;
  options.stall = Client::StallGuard{.idle_ns = 0, .min_bytes_per_s = 0, .grace_ns = 0, .window_ns = 0};
  return options;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

CURL* curlHandle(const std::string& url, std::string& body) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_CAINFO, g_bundle.c_str());
  return curl;
}

void KelvarinKeepAlive(benchmark::State& state, bool tls) {
  std::string url = urlFor(tls, state.range(0));
  io::Io io;
  Client client(io);
  CpuCounter cpu(state);
  for (auto _ : state) {
    auto result = client.fetch(get(url));
    if (!result || result->body.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(result);
  }
}

// The same without the watchdogs (no head deadline, no stall guard): the transport alone.
void KelvarinKeepAliveUnwatched(benchmark::State& state, bool tls) {
  std::string url = urlFor(tls, state.range(0));
  io::Io io;
  Client client(io);
  auto options = unwatched(url);
  CpuCounter cpu(state);
  for (auto _ : state) {
    auto result = client.fetch(options);
    if (!result || result->body.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(result);
  }
}

void CurlKeepAlive(benchmark::State& state, bool tls) {
  std::string url = urlFor(tls, state.range(0));
  std::string body;
  CURL* curl = curlHandle(url, body);
  CpuCounter cpu(state);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK || body.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("curl failed");
    }
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(curl);
}

void KelvarinFreshClient(benchmark::State& state, bool tls, bool watched) {
  std::string url = urlFor(tls, 1024);
  io::Io io;
  auto options = watched ? get(url) : unwatched(url);
  CpuCounter cpu(state);
  for (auto _ : state) {
    Client client(io);
    auto result = client.fetch(options);
    if (!result) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(result);
  }
}

void CurlFreshHandle(benchmark::State& state, bool tls) {
  std::string url = urlFor(tls, 1024);
  std::string body;
  CpuCounter cpu(state);
  for (auto _ : state) {
    body.clear();
    CURL* curl = curlHandle(url, body);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    curl_easy_cleanup(curl);
    benchmark::DoNotOptimize(body);
  }
}

BENCHMARK_CAPTURE(KelvarinKeepAlive, plain, false)->Arg(1024)->Arg(262144)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KelvarinKeepAliveUnwatched, plain, false)->Arg(1024)->Arg(262144)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CurlKeepAlive, plain, false)->Arg(1024)->Arg(262144)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KelvarinKeepAlive, tls, true)->Arg(1024)->Arg(262144)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KelvarinKeepAliveUnwatched, tls, true)->Arg(1024)->Arg(262144)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CurlKeepAlive, tls, true)->Arg(1024)->Arg(262144)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KelvarinFreshClient, plain, false, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KelvarinFreshClient, plain_unwatched, false, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CurlFreshHandle, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KelvarinFreshClient, tls, true, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KelvarinFreshClient, tls_unwatched, true, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CurlFreshHandle, tls, true)->Unit(benchmark::kMicrosecond);

// KelvarinKeepAlive/tls/1024 -> CurlKeepAlive/tls/1024; the unwatched cases share the anchor.
std::string anchorOf(const std::string& name) {
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  if (name.rfind("Kelvarin", 0) != 0) return {};
  std::string anchor = replace(replace(name, "KeepAliveUnwatched", "KeepAlive"), "FreshClient", "FreshHandle");
  return replace(replace(anchor, "Kelvarin", "Curl"), "_unwatched", "");
}

// Takes our options out of argv; false on a malformed one.
bool takeOptions(int& argc, char** argv) {
  std::string ca_file;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      const size_t n = std::strlen(name);
      if (arg.compare(0, n, name) != 0) return nullptr;
      if (arg.size() > n && arg[n] == '=') return argv[i] + n + 1;
      if (arg.size() == n && i + 1 < argc) return argv[++i];
      return nullptr;
    };
    if (const char* base = value("--url-base")) {
      std::string text = base;
      while (!text.empty() && text.back() == '/') text.pop_back();
      const bool tls = text.rfind("https://", 0) == 0;
      if (!tls && text.rfind("http://", 0) != 0) return false;
      g_targets[tls ? 1 : 0].base = text;
    } else if (const char* path = value("--ca-file")) {
      ca_file = path;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!g_targets[1].base.empty()) {
    if (ca_file.empty()) return false;
    g_targets[1].ca_path = ca_file;
  }
  argc = static_cast<int>(rest.size());
  for (int i = 0; i < argc; ++i) argv[i] = rest[i];
  return true;
}

}  // namespace
}  // namespace kelvarin

int main(int argc, char** argv) {
  using namespace kelvarin;
  if (!takeOptions(argc, argv)) {
    std::fprintf(stderr, "usage: %s [--url-base http://HOST:PORT] [--url-base https://HOST:PORT --ca-file CA.pem]\n",
                 argv[0]);
    return 2;
  }
  // Both clients trust the system's roots plus the server's CA, as a game on a desktop would.
  const std::string ca_path = g_targets[1].base.empty() ? testCa().pemPath() : g_targets[1].ca_path;
  g_bundle = bench::systemBundleWith(readText(ca_path));
  if (g_bundle.empty()) {
    std::fprintf(stderr, "cannot read the system CA bundle\n");
    return 1;
  }
  setenv("SSL_CERT_FILE", g_bundle.c_str(), 1);
  unsetenv("SSL_CERT_DIR");

  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(&anchorOf);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  curl_global_cleanup();
  std::remove(g_bundle.c_str());
  return 0;
}
