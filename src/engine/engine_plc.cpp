// The PLC directory setting and the loopback test mode it switches.
#include "src/engine/engine.hpp"

#include "platform/ascii.hpp"

namespace kelvarin {
namespace {

// A directory URL loses its trailing slashes too, since the resolver appends "/" and the DID.
constexpr std::string_view kPlcTrim = " \t\r\n/";
constexpr std::string_view kHttp = "http://";

}  // namespace

void Engine::setPlcDirectory(std::string_view url) {
  std::string_view value = ascii::trim(url, kPlcTrim);
  std::optional<std::string> next;
  if (!value.empty()) next.emplace(value);  // may throw before anything changes
  // hostProblem passes https as well, so the scheme is checked first.
  bool loopback = next && next->starts_with(kHttp) && !hostProblem(*next);
  std::lock_guard lock(mutex_);
  plc_url_.swap(next);
  resolve_loopback_http_ = loopback;
}

std::optional<std::string> Engine::plcDirectoryCopy() {
  std::lock_guard lock(mutex_);
  return plc_url_;
}

bool Engine::loopbackTestMode() {
  std::lock_guard lock(mutex_);
  return resolve_loopback_http_;
}

}  // namespace kelvarin
