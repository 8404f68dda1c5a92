#include "src/engine/engine.hpp"

#include "transport/url_parts.hpp"

#include <array>
#include <chrono>

namespace kelvarin {
namespace {

constexpr std::string_view kMustStart =
    "pds_host must start with https:// (or http://127.0.0.1 for local testing)";
constexpr std::string_view kPlaintext = "refusing plaintext http:// to a non-loopback host";

// The only hosts plain http may reach, tried in this order.
constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", transport::kLocalhost, "[::1]"};

bool isDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What follows a loopback name must end the authority there: the end, a path, or a port. A port
// is checked to be digits so that "http://localhost:1@elsewhere" (user info, then another host)
// cannot pass as loopback.
bool endsAuthority(std::string_view after) {
  if (after.empty() || after.front() == '/') return true;
  if (after.front() != ':') return false;
  std::string_view port = after.substr(1);
  return isDigits(port.substr(0, port.find('/')));
}

}  // namespace

std::optional<std::string_view> hostProblem(std::string_view host) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  if (host.starts_with(kHttps)) return std::nullopt;
  if (!host.starts_with(kHttp)) return kMustStart;
  std::string_view rest = host.substr(kHttp.size());
  for (std::string_view name : kLoopbackNames) {
    if (rest.starts_with(name) && endsAuthority(rest.substr(name.size()))) return std::nullopt;
  }
  return kPlaintext;
}

int64_t nowS(io::Io&) {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kelvarin
