/*
 * Sends a request with a proof signed for its method and URL, and sends it once more when the
 * server answers with a nonce challenge. dpopFetch first prepares what stays the same across
 * attempts (htu, token hash, authorization value), then signs, fetches and lets readNonceAnswer
 * decide between retry and result. The nonce is what changes from pass to pass: it is moved into
 * readNonceAnswer and taken back from the answer, for the next proof or for the caller.
 */
#include "src/engine/oauth_dpop.hpp"

#include "platform/secret.hpp"
#include "protocol/internal/oauth/client.hpp"
#include "protocol/internal/oauth/primitives.hpp"
#include "src/engine/oauth_errors.hpp"

#include <array>
#include <cstring>

namespace kelvarin::oauth {
namespace {

constexpr std::string_view kDpopScheme = "DPoP ";
constexpr std::string_view kNonceHeader = "dpop-nonce";
constexpr std::string_view kWwwAuthenticateHeader = "www-authenticate";
// Captured in this order.
constexpr std::array<std::string_view, 2> kCaptured = {kNonceHeader, kWwwAuthenticateHeader};
// The first attempt and at most one retry on a nonce challenge.
constexpr int kMaxAttempts = 2;

// "DPoP <token>" in a fixed stack buffer; zeroed when it goes out of scope, since it holds the
// token.
class AuthorizationValue {
 public:
  AuthorizationValue() = default;
  // A copy would leave the token in a second buffer, and the views handed out point into this one.
  AuthorizationValue(const AuthorizationValue&) = delete;
  AuthorizationValue& operator=(const AuthorizationValue&) = delete;
  ~AuthorizationValue() { secureZero(buffer_.data(), buffer_.size()); }

  Status format(std::string_view token) {
    // The scheme takes 5 of the 4096 bytes, so a token of 4091 bytes fits and one of 4092 is
    // refused before anything is copied.
    if (token.size() > buffer_.size() - kDpopScheme.size()) return errors::NoSpaceLeft;
    std::memcpy(buffer_.data(), kDpopScheme.data(), kDpopScheme.size());
    std::memcpy(buffer_.data() + kDpopScheme.size(), token.data(), token.size());
    size_ = kDpopScheme.size() + token.size();
    return {};
  }
  std::string_view view() const { return {buffer_.data(), size_}; }

 private:
  std::array<char, kAuthorizationBufferSize> buffer_{};
  size_t size_ = 0;
};

}  // namespace

std::string htuOf(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

std::string_view methodStr(Client::Method method) {
  switch (method) {
    case Client::Method::GET: return "GET";
    case Client::Method::HEAD: return "HEAD";
    case Client::Method::POST: return "POST";
    case Client::Method::PUT: return "PUT";
    case Client::Method::DELETE: return "DELETE";
    case Client::Method::CONNECT: return "CONNECT";
    case Client::Method::OPTIONS: return "OPTIONS";
    case Client::Method::TRACE: return "TRACE";
    case Client::Method::PATCH: return "PATCH";
    case Client::Method::QUERY: return "QUERY";
  }
  return "GET";
}

Result<DpopResult> dpopFetch(Client& client, const crypto::Keypair& keypair, const DpopParams& params) {
  const std::string htu = htuOf(params.url);
  std::optional<std::string> ath;
  if (params.access_token) ath = primitives::accessTokenHash(*params.access_token);
  std::optional<std::string> nonce;
  // An empty text from the caller means that no nonce is known, so the first proof is made without
  // one.
  if (params.nonce && !params.nonce->empty()) nonce = std::string(*params.nonce);

  // Checked before anything is signed or sent.
  AuthorizationValue authorization;
  if (params.access_token) {
    if (auto formatted = authorization.format(*params.access_token); !formatted) return formatted.error();
  }

  // Every attempt ends in a return or a retry, and only the first may retry.
  for (int attempt = 0;; ++attempt) {
    // Signed inside the loop because a retry has to carry the nonce from the challenge, which the
    // previous proof lacks.
    auto proof = primitives::createDpopProof(keypair, methodStr(params.method), htu, nonce, ath);
    if (!proof) return proof.error();
    const Client::Header dpop_header{"DPoP", *proof};

    Client::FetchOptions options;
    options.url = params.url;
    options.method = params.method;
    options.payload = params.payload;
    options.content_type = params.content_type;
    if (params.access_token) options.authorization = authorization.view();
    options.accept = params.accept;
    // Borrows `dpop_header`, as the authorization view borrows the stack buffer; both have to
    // outlive the fetch.
    options.extra_headers = {&dpop_header, 1};
    options.max_response_size = kMaxDpopResponseSize;
    options.capture_headers = kCaptured;
    // The proof names this URL and method, so it would not match a redirect target.
    options.on_redirect = Client::OnRedirect::refuse;

    auto response = client.fetch(options);
    if (!response) return response.error();

    // May retry is 1 < 2 on the first pass and 2 < 2 on the second, so a second challenge reaches
    // the caller as a plain response.
    auto answer = readNonceAnswer(*response, attempt + 1 < kMaxAttempts, std::move(nonce));
    if (!answer) return answer.error();
    nonce = std::move(answer->nonce);
    if (answer->retry) continue;
    DpopResult result;
    // Moved out only now, since readNonceAnswer needs the body to recognise a challenge.
    result.body = std::move(response->body);
    result.nonce = std::move(nonce);
    result.status = response->status;
    return result;
  }
}

Result<NonceAnswer> readNonceAnswer(const Client::FetchResult& response, bool may_retry,
                                    std::optional<std::string> current) {
  // A header present with an empty value is a nonce too.
  std::optional<std::string> fresh;
  if (auto value = response.headers.get(kNonceHeader)) fresh = std::string(*value);
  const bool challenge =
      client::isDpopNonceChallenge(response.status, response.body, response.headers.get(kWwwAuthenticateHeader));
  if (challenge && may_retry) {
    if (!fresh) return errors::MissingDpopNonce;
    return NonceAnswer{true, std::move(fresh)};
  }
  // With "a" sent, a header "b" hands back "b" and no header hands back "a". A final challenge
  // without a nonce also ends here, not in MissingDpopNonce.
  return NonceAnswer{false, fresh ? std::move(fresh) : std::move(current)};
}

}  // namespace kelvarin::oauth
