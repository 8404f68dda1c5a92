// The reference directory serves DID documents only, so this loopback front stands in for a test
// directory that also answers resolveHandle: it passes that query to the PDS and everything else
// to the PLC directory. The peers must outlive it.
#pragma once

#include "tests/peers/peers_fixture.hpp"
#include "tests/support/http_server.hpp"

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace kelvarin::testing {

class DirectoryFront {
 public:
  static constexpr std::string_view kResolveHandle = "/xrpc/com.atproto.identity.resolveHandle";

  explicit DirectoryFront(const Peers& peers) {
    server_.setHandler([&peers](const ReceivedRequest& request) {
      const std::string base = request.target.starts_with(kResolveHandle) ? peers.pdsAddressUrl() : peers.plcUrl();
      return forward(base + request.target);
    });
  }

  std::string url(std::string_view path) const { return server_.url(path); }

  // The requests so far whose target starts with `prefix`.
  size_t requests(std::string_view prefix) const {
    size_t n = 0;
    for (const ReceivedRequest& r : server_.requests()) n += r.target.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  static constexpr long kForwardTimeoutS = 10;

  static size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
  }

  // One GET to a loopback peer; a failed transfer answers 502.
  static Answer forward(const std::string& url) {
    std::string body;
    long status = 502;
    CURL* curl = curl_easy_init();
    if (!curl) return Answer::withStatus(502);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kForwardTimeoutS);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return Answer::withStatus(static_cast<int>(status), std::move(body)).header("Content-Type", "application/json");
  }

  HttpServer server_;
};

// A suite sharing the peers and a front to their directory across its tests.
class WithDirectoryFront : public WithPeers<> {
 protected:
  static void SetUpTestSuite() {
    WithPeers::SetUpTestSuite();
    front_ = new DirectoryFront(*peers_);
  }
  static void TearDownTestSuite() {
    delete front_;
    front_ = nullptr;
    WithPeers::TearDownTestSuite();
  }

  static inline DirectoryFront* front_ = nullptr;
};

}  // namespace kelvarin::testing
