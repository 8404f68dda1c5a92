// The stored-session reader on any bytes (a keychain entry, or a createSession / refreshSession
// answer). Whatever it accepts must be written back by toJson as text that reads to the same
// session, and that text must then reproduce itself byte for byte: the stored format is stable.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "src/engine/session.hpp"

#include <new>

using namespace kelvarin;

namespace {

constexpr std::string_view kFallbackHost = "https://fallback.example";

// The expiry a session gets from its access token alone, as when no "expiresAt" is stored.
int64_t tokenExpiry(std::string_view access_jwt) {
  auto exp = session::jwtExp(access_jwt);
  return exp ? *exp : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = session::fromJson(fuzz::text(data, size), kFallbackHost);
  if (!first) {
    KELVARIN_FUZZ_CHECK(first.error() == session::errors::InvalidResponse);
    return 0;
  }
  KELVARIN_FUZZ_CHECK(first->oauth.has_value() == (first->kind == session::Kind::oauth));

  Secret stored = session::toJson(*first);
  auto second = session::fromJson(stored.view(), "https://other-fallback.example");
  KELVARIN_FUZZ_CHECK(second.has_value());

  // Password sessions store no expiry: read back, it comes from the access token again.
  Session expected = first->clone();
  if (expected.kind == session::Kind::password) expected.expires_at = tokenExpiry(expected.access_jwt.view());
  KELVARIN_FUZZ_CHECK(*second == expected);
  KELVARIN_FUZZ_CHECK(session::toJson(*second) == stored);
  return 0;
}
