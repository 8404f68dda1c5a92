// Small pieces shared by the engine's own source files; not part of its interface.
#pragma once

#include "platform/secret.hpp"

#include <string>
#include <string_view>

namespace kelvarin::engine_internal {

// The body of refreshSession and deleteSession, which take no input. The reference server
// refuses a non-empty body for such procedures ("A request body was provided when none was
// expected"), so "{}" would turn every refresh into a 400 refusal and sign the player out.
inline constexpr std::string_view kNoInput = "";

// A session response carries both tokens; its text is zeroed when the reader is done with it.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { secureZero(text.data(), text.size()); }
};

}  // namespace kelvarin::engine_internal
