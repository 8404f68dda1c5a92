// The engine's one road for an XRPC call: check the request, send it through a fresh XrpcClient
// and reduce whatever happens to an xrpc::Result, the 2xx body or an ApiError with the server's
// (or a status-derived) code, its message and the HTTP status. Running out of memory is
// std::bad_alloc; every other failure is a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kelvarin::xrpc {

struct ApiError {
  std::string code;
  std::string message;
  uint16_t status = 0;  // 0 when made locally or by the transport

  bool isExpiredToken() const { return code == "ExpiredToken"; }
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// Alternatives in the order of their tags: ok (the 2xx body) 0, err 1.
using Result = std::variant<std::string, ApiError>;

// Reads the error envelope {"error": ..., "message": ...} of a failed response. A body that is
// not such an envelope still gives a code (from the status) and an empty message.
ApiError parseEnvelope(uint16_t status, std::string_view body);

// The code of a failed response whose envelope has none.
std::string_view statusCode(uint16_t status);

// A failure made locally or by the transport: status 0.
Result transportErr(std::string_view code, std::string_view msg);

// `host` without its trailing "/" characters.
std::string_view trimSlash(std::string_view host);

}  // namespace kelvarin::xrpc
