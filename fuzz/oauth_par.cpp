// The authorization server's answer to a pushed authorization request. Input: the HTTP status in
// decimal on the first line, the body after it. A request URI comes back only from a 200 or 201
// whose JSON holds it as a string, exactly as written there, with the exchange's nonce.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/json/path.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/engine/oauth_errors.hpp"
#include "src/engine/oauth_par.hpp"

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto answer = fuzz::statusAndBody(data, size);
  if (!answer) return 0;
  const auto [status, body] = *answer;

  auto result = oauth::readParAnswer(status, body, std::nullopt);
  const bool accepted = status == 200 || status == 201;
  auto tree = json::parse(body);
  if (!accepted || !jsonsafe::within(body)) {
    KELVARIN_FUZZ_CHECK(!result && result.error() == oauth::errors::ParFailed);
    return 0;
  }
  if (!tree) {
    KELVARIN_FUZZ_CHECK(!result && result.error() == tree.error());
    return 0;
  }
  auto request_uri = json::getString(*tree, "request_uri");
  if (!request_uri) {
    KELVARIN_FUZZ_CHECK(!result && result.error() == oauth::errors::MissingRequestUri);
    return 0;
  }
  KELVARIN_FUZZ_CHECK(result && result->request_uri == *request_uri && !result->nonce);
  return 0;
}
