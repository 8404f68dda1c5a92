// A response head off the wire, read by the HTTP parser the client uses, then reduced to its
// rate-limit headers and captured headers. A captured header must be the first field of that name
// (in any letter case), whatever else the head holds.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "transport/client.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>

using namespace kelvarin;
namespace http = boost::beast::http;

namespace {

// Names a request may capture; two differ only in letter case.
constexpr std::array<std::string_view, 5> kCaptured = {"DPoP-Nonce", "www-authenticate", "Location",
                                                       "content-type", "dpop-nonce"};
constexpr size_t kHeadLimit = 64 * 1024;

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeadLimit);
  parser.eager(false);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!parser.is_header_done()) return 0;
  const transport::HttpRequest::ResponseHead& head = parser.get().base();

  auto rate = Client::RateLimitHeaders::fromResponseHead(head);
  bool anyRetryAfter = false;
  for (const auto& field : head) anyRetryAfter |= sameName({field.name_string().data(), field.name_string().size()}, "retry-after");
  if (!anyRetryAfter) KELVARIN_FUZZ_CHECK(!rate.retry_after && !rate.retry_after_at);

  auto captured = Client::CapturedHeaders::fromResponseHead(head, kCaptured);
  KELVARIN_FUZZ_CHECK(captured.entries.size() <= kCaptured.size());
  for (std::string_view name : kCaptured) {
    std::optional<std::string_view> first;
    for (const auto& field : head) {
      if (sameName({field.name_string().data(), field.name_string().size()}, name)) {
        first = std::string_view(field.value().data(), field.value().size());
        break;
      }
    }
    KELVARIN_FUZZ_CHECK(captured.get(name) == first);
  }
  KELVARIN_FUZZ_CHECK(Client::CapturedHeaders::fromResponseHead(head, {}).entries.empty());
  return 0;
}
