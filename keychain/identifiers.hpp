// The names under which this extension's secrets live in the Secret Service. Items are found only
// under the schema and service they were stored with, so neither may ever change.
#pragma once

#include <string_view>

namespace kelvarin::keychain {

inline constexpr std::string_view kSchemaName = "dev.kelvarin.Session";
// The service id a store starts with until the game configures another one.
inline constexpr std::string_view kDefaultService = "dev.kelvarin.godot";

}  // namespace kelvarin::keychain
