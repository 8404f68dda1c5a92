// The user agents of the HTTP clients of this system, in one place.
#pragma once

#include <string_view>

namespace kelvarin::user_agent {

// Default of every Client: this client's name and version, with its project page as a comment.
inline constexpr std::string_view kDefault = "wexl/0.2.0 (+https://kelvarin.invalid/wexl)";

// The AT library's own (identity resolvers, XrpcClient.init).
inline constexpr std::string_view kAtLibrary = "orv/0.6.4 (+https://kelvarin.invalid/orv)";

}  // namespace kelvarin::user_agent
