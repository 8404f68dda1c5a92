// Time per GET of Client.fetch against libcurl, both on the same loopback server in the same run:
// kept-alive connections with a 1 KiB and a 256 KiB body, and a fresh client (or curl handle) per
// request over plain HTTP and TLS.
#include "transport/client.hpp"
#include "tests/support/http_server.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <map>
#include <memory>
#include <string>

namespace kelvarin {
namespace {

using testing::Answer;
using testing::HttpServer;

testing::TestCa& testCa() {
  static testing::TestCa ca;
  return ca;
}

// One server per protocol for the whole run; the body size is the path.
HttpServer& server(bool tls) {
  static std::unique_ptr<HttpServer> servers[2];
  auto& slot = servers[tls ? 1 : 0];
  if (!slot) {
    testCa().trustInThisProcess();
    slot = tls ? std::make_unique<HttpServer>(testCa().issueLocalhost()) : std::make_unique<HttpServer>();
    auto bodies = std::make_shared<std::map<std::string, std::string>>();
    for (size_t size : {size_t{1024}, size_t{262144}}) (*bodies)["/" + std::to_string(size)] = std::string(size, 'x');
    slot->setHandler([bodies](const testing::ReceivedRequest& r) { return Answer::ok(bodies->at(r.target)); });
  }
  return *slot;
}

std::string urlFor(bool tls, int64_t size) {
  return server(tls).url("/" + std::to_string(size), tls ? "localhost" : "127.0.0.1");
}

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
  curl_easy_setopt(curl, CURLOPT_CAINFO, testCa().pemPath().c_str());
  return curl;
}

void KelvarinKeepAlive(benchmark::State& state, bool tls) {
  std::string url = urlFor(tls, state.range(0));
  io::Io io;
  Client client(io);
  for (auto _ : state) {
    auto result = client.fetch(get(url));
    if (!result || result->body.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(result);
  }
}

// The same without the watchdog tasks (no head deadline, no stall guard): the transport alone.
void KelvarinKeepAliveUnwatched(benchmark::State& state, bool tls) {
  std::string url = urlFor(tls, state.range(0));
  io::Io io;
  Client client(io);
  auto options = unwatched(url);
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

}  // namespace
}  // namespace kelvarin

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
