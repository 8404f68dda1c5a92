// Client::openUrl: an unpinned request, hop by hop, with the redirect decisions of
// transport/redirect applied between hops.
#include "transport/client.hpp"
#include "transport/errors.hpp"
#include "transport/redirect.hpp"

#include <array>

namespace kelvarin {
namespace errors = transport::errors;
namespace redirect = transport::redirect;

namespace {

// The view points into the response head held by the request, so it must be used before that
// request is released.
std::optional<std::string_view> locationOf(const transport::HttpRequest& request) {
  const auto& head = request.response();
  auto it = head.find(boost::beast::http::field::location);
  if (it == head.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Reads and drops the 3xx body so the connection can be reused; a failure only costs the
// connection, never the redirect.
void drain(transport::HttpRequest& request) {
  std::array<char, redirect::kDrainBufferSize> scratch;
  for (;;) {
    auto n = request.readBody(scratch.data(), scratch.size());
    if (!n || *n == 0) return;
  }
}

}  // namespace

Status Client::openUrl(Response& response, const FetchOptions& options, std::span<const Header> extra_headers) {
  Hop hop = Hop::fromOptions(options);
  // The cast relies on both enumerations listing their values in the same order.
  redirect::Trail trail(options.url, static_cast<redirect::Reaction>(options.on_redirect), redirects.max_hops,
                        redirects.allow_scheme_downgrade);
  for (;;) {
    auto uri = transport::readUrl(hop.url);
    if (!uri) return uri.error();
    auto request = createRequest(hop.method, *uri, requestHeaders(hop), extra_headers, nullptr);
    if (!request) return request.error();
    response.request = std::move(*request);
    // For failures once response.request is set; earlier ones have nothing to release and return
    // directly.
    auto fail = [&](Error error) {
      response.releaseRequest();
      return error;
    };
    if (auto s = sendRequest(*response.request, hop.payload); !s) return fail(s.error());
    if (auto s = receiveHead(*response.request); !s) return fail(s.error());

    const unsigned status = response.request->status();
    // A followed redirect is counted here, before its Location is resolved: with max_hops 2, the
    // third 3xx gives TooManyRedirects.
    auto next = trail.target(status, locationOf(*response.request));
    if (!next) return fail(next.error());
    if (!*next) {
      if (auto s = response.captureHead(options); !s) return fail(s.error());
      response.final_url = trail.takeFinalUrl();
      return {};
    }
    // Draining comes before the release because a connection goes back to the pool only when its
    // whole response was read.
    drain(*response.request);
    response.releaseRequest();

    auto change = trail.advance(std::move(**next), status);
    if (!change) return change.error();
    // hop outlives the loop pass, so the authorization stays dropped even if a later hop returns
    // to the first origin.
    if (change->drop_authorization) hop.authorization.reset();
    // A PUT answered with 301 keeps its method and payload, while the same PUT answered with 303
    // goes on as a GET without them.
    if (change->method == redirect::MethodChange::to_get ||
        (change->method == redirect::MethodChange::post_to_get && hop.method == Method::POST)) {
      hop.method = Method::GET;
      hop.payload.reset();
      hop.content_type.reset();
    }
    hop.url = trail.current();
  }
}

}  // namespace kelvarin
