// What the benchmarks measure beside wall time: CPU of every thread of the process, its peak
// resident size and thread count, and a trust bundle made of the system's roots plus a test root.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace kelvarin::bench {

// User plus system CPU seconds of all threads so far (the server threads of an in-process
// server included, for ours and the anchor alike).
inline double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A number from /proc/self/status ("VmHWM" in KiB, "Threads"); -1 when it cannot be read.
inline long statusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Starts a new peak for VmHWM (Linux resets it on "5" written to clear_refs).
inline void resetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// The system bundle with `extra_pem` appended, in a file of its own under /tmp; the path, or
// empty when the system bundle cannot be read. Point SSL_CERT_FILE at it to trust both.
inline std::string systemBundleWith(const std::string& extra_pem, const std::string& system_bundle =
                                                                        "/etc/ssl/certs/ca-certificates.crt") {
  std::ifstream in(system_bundle, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string path = "/tmp/kelvarin-bench-bundle-" + std::to_string(getpid()) + ".pem";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!text.empty() && text.back() != '\n') out << '\n';
  out << extra_pem;
  return out ? path : std::string{};
}

}  // namespace kelvarin::bench
