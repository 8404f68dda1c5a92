// Byte classes shared by the NSID, DID and handle rules (the platform's ASCII helpers).
#pragma once

#include "platform/ascii.hpp"

namespace kelvarin::syntax {

using ascii::isDigit;
using ascii::isLetter;
using ascii::isLower;
using ascii::isUpper;

}  // namespace kelvarin::syntax
