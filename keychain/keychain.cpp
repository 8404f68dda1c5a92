#include "keychain/keychain.hpp"

#include "keychain/keychain_linux.hpp"

// Linux is the only backend; the facade keeps the callers free of it.
namespace kelvarin::keychain {

Status store(std::string_view service, std::string_view account, std::string_view data) {
  return linux_backend::store(service, account, data);
}

kelvarin::Result<Result> lookup(std::string_view service, std::string_view account,
                                std::span<char> out_buf) {
  return linux_backend::lookup(service, account, out_buf);
}

Status remove(std::string_view service, std::string_view account) {
  return linux_backend::remove(service, account);
}

}  // namespace kelvarin::keychain
