/*
 * Turns each keychain call into one bridge call and the bridge's integer answer into a Status or
 * Result. The length check must come before the names are copied into fixed buffers. Nothing is
 * kept between calls.
 */
#include "keychain/keychain_linux.hpp"

#include "keychain/libsecret_bridge.h"

#include <array>
#include <cstring>

namespace kelvarin::keychain_linux {
namespace {

// A name with room for its NUL byte; from here on it is a C string.
class CName {
 public:
  // Requires at most kMaxNameLength bytes: a 255-byte name puts its NUL at index 255, the last
  // slot.
  explicit CName(std::string_view name) {
    if (!name.empty()) std::memcpy(buffer_.data(), name.data(), name.size());
    buffer_[name.size()] = '\0';
  }
  const char* get() const { return buffer_.data(); }

 private:
  std::array<char, kMaxNameLength + 1> buffer_;
};

bool tooLong(std::string_view service, std::string_view account) {
  return service.size() > kMaxNameLength || account.size() > kMaxNameLength;
}

}  // namespace

Status store(std::string_view service, std::string_view account, std::string_view data) {
  if (tooLong(service, account)) return keychain::errors::NameTooLong;
  CName c_service(service), c_account(account);
  // An empty name passes tooLong, but the bridge refuses it, so it ends as StoreFailed.
  if (libsecret_bridge_store(c_service.get(), c_account.get(), data.data(), data.size()) != 0) {
    return keychain::errors::StoreFailed;
  }
  return {};
}

kelvarin::Result<Result> lookup(std::string_view service, std::string_view account,
                                std::span<char> out_buf) {
  if (tooLong(service, account)) return keychain::errors::NameTooLong;
  CName c_service(service), c_account(account);
  int n = libsecret_bridge_lookup(c_service.get(), c_account.get(), out_buf.data(), out_buf.size());
  // Tested before the general negative case: -1 means absent, while -2 covers failures, locked
  // items and oversized secrets.
  if (n == -1) return Result::notFound();
  if (n < 0) return Result::err(keychain::kLookupFailed);
  // Zero is a stored empty secret; the view borrows out_buf.
  return Result::success(std::string_view(out_buf.data(), static_cast<size_t>(n)));
}

Status remove(std::string_view service, std::string_view account) {
  if (tooLong(service, account)) return keychain::errors::NameTooLong;
  CName c_service(service), c_account(account);
  // Also nonzero when a matching item remains after the clear.
  if (libsecret_bridge_delete(c_service.get(), c_account.get()) != 0) {
    return keychain::errors::DeleteFailed;
  }
  return {};
}

}  // namespace kelvarin::keychain_linux
