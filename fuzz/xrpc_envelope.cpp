// The XRPC error envelope on any body. Input: the HTTP status in decimal on the first line, the
// body after it (no first line: status 0). The status always comes back unchanged, and a body
// without a string "error" yields the status's own code.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/engine/xrpc.hpp"

#include <charconv>

using namespace kelvarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [line, rest] = fuzz::firstLine(fuzz::text(data, size));
  uint16_t status = 0;
  std::string_view body = fuzz::text(data, size);
  if (rest) {
    std::from_chars(line.data(), line.data() + line.size(), status);
    body = *rest;
  }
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
