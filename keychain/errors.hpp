// Error names of the keychain.
#pragma once

#include "platform/error.hpp"

namespace kelvarin::keychain::errors {

inline constexpr Error NameTooLong{"NameTooLong"};
inline constexpr Error StoreFailed{"StoreFailed"};
inline constexpr Error DeleteFailed{"DeleteFailed"};

}  // namespace kelvarin::keychain::errors
