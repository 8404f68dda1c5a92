// Error names of the OAuth request side: DPoP-bound requests, pushed authorization and the
// stored DPoP key.
#pragma once

#include "platform/error.hpp"

namespace kelvarin::oauth::errors {

// A nonce challenge that names no nonce to retry with.
inline constexpr Error MissingDpopNonce{"MissingDpopNonce"};
// The DPoP authorization value does not fit its fixed buffer.
inline constexpr Error NoSpaceLeft{"NoSpaceLeft"};
inline constexpr Error ParFailed{"ParFailed"};
inline constexpr Error MissingRequestUri{"MissingRequestUri"};
inline constexpr Error InvalidStoredKey{"InvalidStoredKey"};

}  // namespace kelvarin::oauth::errors
