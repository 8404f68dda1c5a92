// One row of the hostile suite in a process of its own, so that its memory is measured alone and
// a crash takes only the row: loads the built library through the test host, makes one request of
// a node against the given server and prints what came back, how long it took and how much the
// process grew.
//
//   hostile_row get_record|list_records|login http://127.0.0.1:PORT
#include "tests/host/host.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using kelvarin::host::Value;

// A field of /proc/self/status, in KiB.
long statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string operation = argv[1];
  const std::string base = argv[2];

  kelvarin::host::Host host{kelvarin::host::EngineVersion{4, 2, 0}};
  if (!host.load()) return 3;
  host.initialize();
  kelvarin::host::Object* node = host.create();
  // Loopback test mode: another account's PDS may be plain http on loopback.
  host.call(node, "set_plc_directory", {Value::string(base)});
  host.call(node, "configure", {Value::string(base), Value::string("org.kelvarin.hostile")});

  const long start_kib = statusKib("VmRSS");
  const auto started = std::chrono::steady_clock::now();
  const Value repo = Value::string("did:plc:hostilehostilehostileab");
  const Value collection = Value::string("app.test.item");
  if (operation == "get_record") {
    host.call(node, "request_get_record", {repo, collection, Value::string("k")});
  } else if (operation == "list_records") {
    host.call(node, "request_list_records", {repo, collection, Value::integer(100), Value::string("")});
  } else if (operation == "login") {
    host.call(node, "login", {Value::string("alice.test"), Value::string("app-password")});
  } else {
    return 2;
  }
  // At most 60 s: longer than any guard of the transport.
  host.pumpUntil(node, 1, 6000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long peak_kib = statusKib("VmHWM");

  std::printf("signals=%zu\n", host.signals.size());
  if (!host.signals.empty()) {
    const auto& s = host.signals.front();
    std::printf("signal=%s\n", s.name.c_str());
    // request_failed(id, error, message), authentication_failed(error, message)
    const size_t first = s.name == "request_failed" ? 1 : 0;
    if (s.args.size() >= first + 2) {
      std::printf("error=%s\nmessage=%s\n", s.args[first].utf8().c_str(), s.args[first + 1].utf8().c_str());
    }
  }
  std::printf("seconds=%.3f\nstart_kib=%ld\npeak_kib=%ld\n", seconds, start_kib, peak_kib);
  std::fflush(stdout);
  host.free(node);
  host.deinitializeAll();
  return 0;
}
