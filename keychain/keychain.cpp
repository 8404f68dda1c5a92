#include "keychain/keychain.hpp"

#include "keychain/keychain_linux.hpp"

// Linux is the only backend; the facade keeps the callers free of it.
namespace kelvarin::keychain {

Status store(std::string_view service, std::string_view account, std::string_view data) {
  return keychain_linux::store(service, account, data);
}

kelvarin::Result<Result> lookup(std::string_view service, std::string_view account,
                                std::span<char> out_buf) {
  return keychain_linux::lookup(service, account, out_buf);
}

Status remove(std::string_view service, std::string_view account) {
  return keychain_linux::remove(service, account);
}

}  // namespace kelvarin::keychain
