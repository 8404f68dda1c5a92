// Small secrets in the desktop Secret Service, one per service and account. Names are at most 255
// bytes (a NUL byte inside one ends it); secrets are any bytes. Every call blocks until the
// service has answered. Calls run one at a time in the process; a failure is tried once more on
// a fresh connection to the service before it is reported.
#pragma once

#include "keychain/errors.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvarin::keychain {

// What a lookup found.
struct Result {
  enum class Tag : uint8_t { success = 0, not_found = 1, err = 2 };

  Tag tag = Tag::not_found;
  std::string_view bytes;    // success: the start of the caller's buffer, no terminator written
  std::string_view message;  // err: constant text

  static Result success(std::string_view bytes) { return {Tag::success, bytes, {}}; }
  static Result notFound() { return {Tag::not_found, {}, {}}; }
  static Result err(std::string_view message) { return {Tag::err, {}, message}; }
};

inline constexpr std::string_view kLookupFailed = "libsecret lookup failed";

// Saves or replaces the secret: NameTooLong or StoreFailed.
Status store(std::string_view service, std::string_view account, std::string_view data);
// Reads the secret into out_buf; one longer than out_buf is an err, with out_buf untouched.
kelvarin::Result<Result> lookup(std::string_view service, std::string_view account,
                                std::span<char> out_buf);
// Removes the secret; none stored is no failure: NameTooLong or DeleteFailed. A failed delete is
// remembered for the rest of the process: that pair is never looked up again (an err) until a
// later delete or store of it succeeds, and every call first tries the delete again.
Status remove(std::string_view service, std::string_view account);

// Tries the remembered deletes again; for callers that have stopped using the keychain otherwise.
void retryPendingDeletes();

}  // namespace kelvarin::keychain
