// Error names of identity resolution.
#pragma once

#include "platform/error.hpp"

namespace kelvarin::identity::errors {

inline constexpr Error InvalidDidDocument{"InvalidDidDocument"};

}  // namespace kelvarin::identity::errors
