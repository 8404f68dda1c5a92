// One DNS-over-HTTPS question, asked in the JSON form; dns_json.hpp reads the answer.
#pragma once

#include "platform/error.hpp"
#include "transport/client.hpp"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvarin::dns_query {

// Where the handle resolver, the DID resolver and the screen of another account's PDS ask
// unless they are told otherwise.
inline constexpr std::string_view kDefaultEndpoint = "https://cloudflare-dns.com/dns-query";

inline constexpr std::string_view kAccept = "application/dns-json";
inline constexpr size_t kMaxResponseSize = 1048576;

// `endpoint` + "?name=" + `name` + "&type=" + `type`; nothing is escaped (callers pass valid
// DNS names).
std::string queryUrl(std::string_view endpoint, std::string_view name, std::string_view type);

// GETs the answer for `name` and `type` from `endpoint`, refusing redirects, and answers its
// body. A transport error listed in `kept` is answered as it is; any other, or a status other
// than 200, is `failed`.
Result<std::string> fetch(Client& transport, std::string_view endpoint, std::string_view name,
                          std::string_view type, std::initializer_list<Error> kept, Error failed);

}  // namespace kelvarin::dns_query
