// Loopback tests only: a table that stands in for the network, so that a test can see which
// address a request dials without anything leaving the machine. A client given routes sends a
// dial to a listed address and port to 127.0.0.1 at the listed loopback port; a dial of a
// loopback host goes where it says; any other dial fails with NetworkUnreachable.
#pragma once

#include <cstdint>
#include <string>

namespace kelvarin::transport {

struct DialRoute {
  std::string address;  // as the request dials it, e.g. "93.184.216.34"
  uint16_t port = 0;
  uint16_t loopback_port = 0;
};

}  // namespace kelvarin::transport
