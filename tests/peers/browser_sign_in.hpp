// The OAuth sign-in page of the reference PDS, filled in by headless Chromium (sign-in.js beside
// this file, run with the peers' playwright-core).
#pragma once

#include <string>

namespace kelvarin::testing {

// The URL the browser was sent back to (with code, state and iss), or empty with the reason in
// `problem`. Bounded in time: the driver ends itself, and is killed if it does not.
std::string signInInBrowser(const std::string& authorization_url, const std::string& redirect_uri,
                            const std::string& handle, const std::string& password, std::string& problem);

// A query parameter of `url`, percent-decoded; empty when absent.
std::string queryParam(const std::string& url, const std::string& name);

}  // namespace kelvarin::testing
