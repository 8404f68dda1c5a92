// The XRPC error envelope on any body. Input: the HTTP status in decimal on the first line, the
// body after it (no first line: status 0). The status always comes back unchanged, and a body
// without a string "error" yields the status's own code.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/engine/xrpc.hpp"

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first line the whole input is the body, with status 0.
  const auto [status, body] = fuzz::statusAndBody(data, size).value_or(fuzz::StatusAndBody{0, fuzz::text(data, size)});
  xrpc::ApiError e = xrpc::parseEnvelope(status, body);
  KELVARIN_FUZZ_CHECK(e.status == status);

  const std::string_view* code = nullptr;
  const std::string_view* message = nullptr;
  auto tree = json::parse(body);
  if (tree && jsonsafe::within(body)) {
    if (auto* v = tree->find("error")) code = v->getString();
    if (auto* v = tree->find("message")) message = v->getString();
  }
  KELVARIN_FUZZ_CHECK(e.code == (code != nullptr ? std::string_view(*code) : xrpc::statusCode(status)));
  KELVARIN_FUZZ_CHECK(e.message == (message != nullptr ? std::string_view(*message) : std::string_view()));
  return 0;
}
