// A DPoP-bound request's answer as dpopFetch reads it: whether it is a nonce challenge to answer,
// and which nonce is kept. Input: the nonce the request was sent with on the first line (empty:
// none), then a whole HTTP response off the wire (head and body). A challenge is a 400 or 401
// whose body names "use_dpop_nonce", or a 401 whose WWW-Authenticate does; only a challenge that
// may still be answered and carries a DPoP-Nonce header is retried, and the nonce handed back is
// always the answer's own when it has one.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "src/engine/oauth_dpop.hpp"
#include "src/engine/oauth_errors.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <array>

using namespace kelvarin;
namespace http = boost::beast::http;

namespace {

constexpr std::array<std::string_view, 2> kCaptured = {"dpop-nonce", "www-authenticate"};
constexpr std::string_view kMarker = "use_dpop_nonce";
constexpr size_t kHeadLimit = 64 * 1024;

bool names(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [line, rest] = fuzz::firstLine(fuzz::text(data, size));
  if (!rest) return 0;
  std::optional<std::string> current;
  if (!line.empty()) current = std::string(line);

  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeadLimit);
  parser.eager(false);
  boost::beast::error_code ec;
  const size_t used = parser.put(boost::asio::buffer(rest->data(), rest->size()), ec);
  if (!parser.is_header_done()) return 0;

  Client::FetchResult response;
  response.status = static_cast<uint16_t>(parser.get().result_int());
  response.headers = Client::CapturedHeaders::fromResponseHead(parser.get().base(), kCaptured);
  response.body = std::string(rest->substr(used));

  const auto fresh = response.headers.get("dpop-nonce");
  const auto www = response.headers.get("www-authenticate");
  const bool challenge = ((response.status == 400 || response.status == 401) && names(response.body, kMarker)) ||
                         (response.status == 401 && www && names(*www, kMarker));

  for (const bool may_retry : {false, true}) {
    auto answer = oauth::readNonceAnswer(response, may_retry, current);
    if (may_retry && challenge && !fresh) {
      KELVARIN_FUZZ_CHECK(!answer && answer.error() == oauth::errors::MissingDpopNonce);
      continue;
    }
    KELVARIN_FUZZ_CHECK(answer.has_value());
    KELVARIN_FUZZ_CHECK(answer->retry == (may_retry && challenge));
    if (fresh) {
      KELVARIN_FUZZ_CHECK(answer->nonce == *fresh);
    } else {
      KELVARIN_FUZZ_CHECK(answer->nonce == current);
    }
  }
  return 0;
}
