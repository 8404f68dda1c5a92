// Error names of the signing keys and their signatures.
#pragma once

#include "platform/error.hpp"

namespace kelvarin::crypto::errors {

inline constexpr Error InvalidSecretKey{"InvalidSecretKey"};
inline constexpr Error SigningFailed{"SigningFailed"};
// The curve's own refusals of a secret scalar: zero (the point at infinity), or not below the
// group order.
inline constexpr Error IdentityElement{"IdentityElement"};
inline constexpr Error NonCanonical{"NonCanonical"};
// An elliptic-curve computation of the library failed for a valid scalar.
inline constexpr Error CurveOperationFailed{"CurveOperationFailed"};

}  // namespace kelvarin::crypto::errors
