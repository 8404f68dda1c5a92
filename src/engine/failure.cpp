/*
 * Each helper goes through mkFailure, which copies both texts, so callers may pass views of
 * short-lived buffers; reqFail and authFail then differ only in the Outcome alternative that wraps
 * the Failure.
 */
#include "src/engine/failure.hpp"

#include <string>

namespace kelvarin {

Failure mkFailure(uint16_t status, std::string_view code, std::string_view message) {
  return Failure{std::string(code), std::string(message), status};
}

Failure localFailure(std::string_view code, std::string_view message) {
  return mkFailure(0, code, message);
}

Outcome reqFail(uint16_t status, std::string_view code, std::string_view message) {
  return outcome::RequestFailed{mkFailure(status, code, message)};
}

Outcome authFail(uint16_t status, std::string_view code, std::string_view message) {
  return outcome::AuthFailed{mkFailure(status, code, message)};
}

}  // namespace kelvarin
