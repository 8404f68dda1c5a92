// The media types this system sends and asks for, named once for every layer.
#pragma once

#include <string_view>

namespace kelvarin::media_type {

inline constexpr std::string_view kJson = "application/json";
inline constexpr std::string_view kForm = "application/x-www-form-urlencoded";

}  // namespace kelvarin::media_type
