#include "src/core/xrpc.hpp"

#include "platform/json/reader.hpp"
#include "src/core/jsonsafe.hpp"

#include <optional>

namespace kelvarin::xrpc {

ApiError parseEnvelope(uint16_t status, std::string_view body) {
  std::optional<std::string> code, message;
  // A body that is too deep, malformed or repeats a member is no envelope at all.
  if (jsonsafe::within(body)) {
    if (auto parsed = json::parse(body); parsed && parsed->getObject() != nullptr) {
      if (const json::Value* error = parsed->find("error"))
        if (const std::string* text = error->getString()) code = *text;
      if (const json::Value* msg = parsed->find("message"))
        if (const std::string* text = msg->getString()) message = *text;
    }
  }
  ApiError e;
  e.code = code ? std::move(*code) : std::string(statusCode(status));
  e.message = message ? std::move(*message) : std::string();
  e.status = status;
  return e;
}

std::string_view statusCode(uint16_t status) {
  switch (status) {
    case 400: return "InvalidRequest";
    case 401: return "AuthenticationRequired";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 429: return "RateLimitExceeded";
    default: break;
  }
  if (status >= 500 && status <= 599) return "UpstreamFailure";
  return "RequestFailed";
}

Result transportErr(std::string_view code, std::string_view msg) {
  return ApiError{std::string(code), std::string(msg), 0};
}

std::string_view trimSlash(std::string_view host) {
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return host;
}

}  // namespace kelvarin::xrpc
