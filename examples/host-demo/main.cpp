// Drives the extension as a game would, through the test host: configure, sign in, pump every
// 16 ms, restore in a fresh node, sign out, printing each signal as it arrives.
//   kelvarin_host_demo PDS_URL HANDLE APP_PASSWORD [KEYCHAIN_SERVICE]
#include "tests/host/host.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using kelvarin::host::Host;
using kelvarin::host::Object;
using kelvarin::host::Signal;
using kelvarin::host::Value;

namespace {

constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr int kMaxFrames = 30 * 1000 / 16;  // gives every step half a minute

// Pumps frame by frame until a signal named in `until` arrives; answers its name, or "" on timeout.
std::string pumpUntil(Host& host, Object* node, std::initializer_list<const char*> until) {
  const size_t seen = host.signals.size();
  for (int frame = 0; frame < kMaxFrames; ++frame) {
    host.process(node, 0.016);
    for (size_t k = seen; k < host.signals.size(); ++k)
      for (const char* name : until)
        if (host.signals[k].name == name) return name;
    std::this_thread::sleep_for(kFrame);
  }
  return {};
}

Object* freshNode(Host& host, const std::string& pds, const std::string& service) {
  Object* node = host.create();
  if (!node) return nullptr;
  host.enterTree(node);
  host.call(node, "configure", {Value::string(pds), Value::string(service)});
  return node;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PDS_URL HANDLE APP_PASSWORD [KEYCHAIN_SERVICE]\n", argv[0]);
    return 2;
  }
  const std::string pds = argv[1], handle = argv[2], password = argv[3];
  const std::string service = argc > 4 ? argv[4] : "";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep the lines in order with the library's stderr

  Host host({4, 4, 1});
  if (!host.load()) {
    std::fprintf(stderr, "demo: the library did not load\n");
    return 1;
  }
  host.initialize();
  host.on_signal = [](const Signal& s) {
    std::string line = "signal " + s.name + "(";
    for (size_t k = 0; k < s.args.size(); ++k) line += (k ? ", " : "") + s.args[k].describe();
    std::printf("%s)\n", line.c_str());
    std::fflush(stdout);
  };

  int status = 0;
  auto expect = [&](const std::string& got, const char* want, const char* step) {
    if (got != want) {
      std::printf("demo: %s ended with %s\n", step, got.empty() ? "no signal" : got.c_str());
      status = 1;
    }
  };

  std::printf("== login %s at %s\n", handle.c_str(), pds.c_str());
  Object* node = freshNode(host, pds, service);
  host.call(node, "login", {Value::string(handle), Value::string(password)});
  expect(pumpUntil(host, node, {"authenticated", "authentication_failed"}), "authenticated", "login");
  std::printf("is_authenticated: %s\n", host.call(node, "is_authenticated").value.describe().c_str());
  std::printf("has_secure_storage: %s\n", host.call(node, "has_secure_storage").value.describe().c_str());
  host.free(node);

  std::printf("== restore in a fresh node\n");
  node = freshNode(host, pds, service);
  host.call(node, "restore");
  expect(pumpUntil(host, node, {"authenticated", "authentication_failed"}), "authenticated", "restore");

  std::printf("== logout\n");
  host.call(node, "logout");
  expect(pumpUntil(host, node, {"logged_out", "authentication_failed"}), "logged_out", "logout");
  std::printf("is_authenticated: %s\n", host.call(node, "is_authenticated").value.describe().c_str());
  host.free(node);
  host.deinitializeAll();

  for (const std::string& e : host.errors) std::printf("host: %s\n", e.c_str());
  return status == 0 && host.errors.empty() ? 0 : 1;
}
