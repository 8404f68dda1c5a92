// The token endpoint's answer. Input: the HTTP status in decimal on the first line, the body after
// it. Tokens come back only from a 200 whose JSON names both tokens and a DPoP token type, exactly
// as written there, with an expiry within bounds; every other answer is a TokenError with the
// answer's status, and malformed JSON is never read as the server's own error.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/ascii.hpp"
#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/engine/oauth_token.hpp"

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = fuzz::statusAndBody(data, size);
  if (!answer) return 0;
  const auto [status, body] = *answer;

  oauth::TokenOutcome outcome = oauth::readTokenAnswer(status, body, std::string("nonce-1"));
  auto tree = json::parse(body);
  const bool wellFormed = tree && jsonsafe::within(body);

  if (auto* tokens = std::get_if<oauth::Tokens>(&outcome)) {
    KELVARIN_FUZZ_CHECK(status == 200 && wellFormed);
    KELVARIN_FUZZ_CHECK(tokens->access_token.view() == json::getString(*tree, "access_token"));
    KELVARIN_FUZZ_CHECK(tokens->refresh_token.view() == json::getString(*tree, "refresh_token"));
    KELVARIN_FUZZ_CHECK(ascii::equalsIgnoreCase(json::getString(*tree, "token_type").value_or(""), "DPoP"));
    KELVARIN_FUZZ_CHECK(tokens->scope == json::getString(*tree, "scope").value_or(""));
    KELVARIN_FUZZ_CHECK(tokens->sub == json::getString(*tree, "sub").value_or(""));
    KELVARIN_FUZZ_CHECK(tokens->expires_in >= 0 && tokens->expires_in <= oauth::kMaxExpiresIn);
    KELVARIN_FUZZ_CHECK(tokens->nonce == "nonce-1");
    return 0;
  }
  const auto& error = std::get<oauth::TokenError>(outcome);
  KELVARIN_FUZZ_CHECK(error.status == status);
  if (!wellFormed) {
    KELVARIN_FUZZ_CHECK(error.code == "invalid_response" && error.message == "token endpoint returned malformed JSON");
  } else if (status != 200) {
    KELVARIN_FUZZ_CHECK(error.code == json::getString(*tree, "error").value_or("token_request_failed"));
    KELVARIN_FUZZ_CHECK(error.message == json::getString(*tree, "error_description").value_or(""));
  } else {
    KELVARIN_FUZZ_CHECK(error.code == "invalid_response");
  }
  return 0;
}
