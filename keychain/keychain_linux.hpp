// The Linux keychain: checks the names' lengths and hands them to libsecret as C strings.
#pragma once

#include "keychain/keychain.hpp"

namespace kelvarin::keychain_linux {

using keychain::Result;

inline constexpr size_t kMaxNameLength = 255;

Status store(std::string_view service, std::string_view account, std::string_view data);
kelvarin::Result<Result> lookup(std::string_view service, std::string_view account,
                                std::span<char> out_buf);
Status remove(std::string_view service, std::string_view account);

}  // namespace kelvarin::keychain_linux
