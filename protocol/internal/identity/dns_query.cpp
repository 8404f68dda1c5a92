/*
 * Builds the query URL for one DNS question and fetches it, reducing transport failures to the
 * errors the caller wants to tell apart.
 */
#include "protocol/internal/identity/dns_query.hpp"

namespace kelvarin::dns_query {

std::string queryUrl(std::string_view endpoint, std::string_view name, std::string_view type) {
  std::string url;
  // The two literals take 12 bytes, so the appends below fit without another allocation.
  url.reserve(endpoint.size() + name.size() + type.size() + 13);
  url.append(endpoint).append("?name=").append(name).append("&type=").append(type);
  return url;
}

Result<std::string> fetch(Client& transport, std::string_view endpoint, std::string_view name,
                          std::string_view type, std::initializer_list<Error> kept, Error failed) {
  auto fetched = transport.fetch({.url = queryUrl(endpoint, name, type),
                                  .accept = kAccept,
                                  .max_response_size = kMaxResponseSize,
                                  .method = Client::Method::GET,
                                  .on_redirect = Client::OnRedirect::refuse});
  if (!fetched) {
    // Callers name here the errors they act on themselves, such as Canceled; the others collapse
    // into failed.
    for (const Error& e : kept) {
      if (fetched.error() == e) return e;
    }
    return failed;
  }
  if (fetched->status != 200) return failed;
  return {boost::system::in_place_value, std::move(fetched->body)};
}

}  // namespace kelvarin::dns_query
