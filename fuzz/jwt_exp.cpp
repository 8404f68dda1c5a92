// The expiry claim of an access token, on any bytes: the token comes from the server and is read
// without its signature being checked. Only the second dot-separated part may matter.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "src/engine/session.hpp"

#include <string>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view token = fuzz::text(data, size);
  auto exp = session::jwtExp(token);
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) {
    KELVARIN_FUZZ_CHECK(!exp && exp.error() == session::errors::InvalidJwt);
    return 0;
  }
  std::string_view payload = token.substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  auto same = session::jwtExp("other-header." + std::string(payload) + ".other-signature");
  KELVARIN_FUZZ_CHECK(exp.has_value() == same.has_value());
  if (exp) KELVARIN_FUZZ_CHECK(*exp == *same);
  else KELVARIN_FUZZ_CHECK(exp.error() == same.error());
  return 0;
}
