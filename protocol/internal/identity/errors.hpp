// Error names of identity resolution.
#pragma once

#include "platform/error.hpp"

namespace kelvarin::identity::errors {

inline constexpr Error InvalidDidDocument{"InvalidDidDocument"};

// The network-safety screen of identity hosts.
inline constexpr Error MissingHost{"MissingHost"};
// Ends a handle lookup at once: HandleResolver::resolve does not try DNS after it.
inline constexpr Error UnsafeIdentityHost{"UnsafeIdentityHost"};
inline constexpr Error IdentityDnsResolutionFailed{"IdentityDnsResolutionFailed"};

// Handle resolution.
inline constexpr Error HttpResolutionFailed{"HttpResolutionFailed"};
// The well-known body, once trimmed, is no DID. The lookup still goes on to DNS.
inline constexpr Error InvalidDidInResponse{"InvalidDidInResponse"};
inline constexpr Error DnsResolutionFailed{"DnsResolutionFailed"};
inline constexpr Error InvalidDnsResponse{"InvalidDnsResponse"};
// The answer list is absent, null or empty.
inline constexpr Error NoDnsRecordsFound{"NoDnsRecordsFound"};
// There were answers, but not exactly one "did=" value, or that value is no DID.
inline constexpr Error NoValidDidFound{"NoValidDidFound"};

// DID resolution.
inline constexpr Error UnsupportedDidMethod{"UnsupportedDidMethod"};
inline constexpr Error InvalidPercentEncoding{"InvalidPercentEncoding"};
inline constexpr Error DidResolutionFailed{"DidResolutionFailed"};

}  // namespace kelvarin::identity::errors
