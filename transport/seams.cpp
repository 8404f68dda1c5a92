// The simplest correct forms of three pipeline steps, until their full versions replace them:
// openUrl performs one hop (a 3xx comes back as it is unless the request refuses it),
// openDeadlined opens on the calling thread without any deadline, and Response::stream reads the
// body undecoded under the size limit.
#include "transport/client.hpp"
#include "transport/errors.hpp"

#include <boost/url/parse.hpp>

#include <array>
#include <charconv>

namespace kelvarin {
namespace errors = transport::errors;

Result<std::unique_ptr<Client::Response>> Client::openDeadlined(const FetchOptions& options,
                                                               std::span<const Header> extra_headers) {
  HeadProgress progress;
  return openOnce(options, extra_headers, &progress);
}

Status Client::openUrl(Response& response, const FetchOptions& options, std::span<const Header> extra_headers) {
  Hop hop = Hop::fromOptions(options);
  auto parsed = boost::urls::parse_uri(hop.url);
  if (!parsed) return errors::InvalidUrl;
  auto request = createRequest(hop.method, *parsed, requestHeaders(hop), extra_headers, nullptr);
  if (!request) return request.error();
  response.request = std::move(*request);
  Status s = sendRequest(*response.request, hop.payload);
  if (s) s = receiveHead(*response.request);
  if (s) {
    unsigned status = response.request->status();
    if (status >= 300 && status < 400 && options.on_redirect == OnRedirect::refuse) s = errors::RedirectRefused;
  }
  if (s) s = response.captureHead(options);
  if (!s) response.releaseRequest();
  return s;
}

Result<size_t> Client::Response::stream(std::string& sink, const StreamOptions& options) {
  if (body_taken) return errors::BodyAlreadyTaken;
  body_taken = true;
  constexpr size_t kChunk = 65536;
  auto length = request->response().find(boost::beast::http::field::content_length);
  if (length != request->response().end()) {
    size_t expected = 0;
    auto text = length->value();
    std::from_chars(text.data(), text.data() + text.size(), expected);
    if (!options.max_bytes || expected <= *options.max_bytes) sink.reserve(expected);
  }
  size_t total = 0;
  std::array<char, kChunk> chunk;
  for (;;) {
    auto got = request->readBody(chunk.data(), chunk.size());
    if (!got) return got.error();
    if (*got == 0) break;
    if (options.max_bytes && total + *got > *options.max_bytes) return errors::ResponseTooLarge;
    sink.append(chunk.data(), *got);
    total += *got;
    if (options.progress) options.progress->bytes.fetch_add(*got, std::memory_order_release);
  }
  return total;
}

}  // namespace kelvarin
