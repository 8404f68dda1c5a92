/*
 * Runs one XRPC request and reduces every ending to a response body or an ApiError. call validates
 * the request before building a client, then hands a transport failure to fromTransport and an
 * HTTP answer to fromAnswer. Errors made on this side carry status 0, while errors from an answer
 * carry its HTTP status.
 */
#include "src/engine/xrpc.hpp"

#include "platform/json/reader.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/jsonsafe.hpp"

#include <optional>

namespace kelvarin::xrpc {

namespace {

constexpr std::string_view kInvalidRequest = "InvalidRequest";
constexpr std::string_view kMalformedNsid = "malformed NSID";
constexpr std::string_view kBearerTooLong = "bearer token too long";
constexpr std::string_view kNetworkError = "NetworkError";
// Every procedure sent through call() carries a JSON body.
constexpr std::string_view kEmptyBody = "{}";

bool isSuccess(uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

Result call(io::Io& io, const Request& req) {
  auto nsid = Nsid::parse(req.nsid);
  if (!nsid) return transportErr(kInvalidRequest, kMalformedNsid);
  // Checked before a client exists, so nothing is sent; a token of exactly kMaxBearerBytes passes.
  if (req.bearer && req.bearer->size() > kMaxBearerBytes) return transportErr(kInvalidRequest, kBearerTooLong);

  // A fresh client per call: no connection outlives it.
  XrpcClient client = XrpcClient::initWithUserAgent(io, trimSlash(req.host), kUserAgent, req.dial_routes);
  client.transport.max_response_size = req.max_response_size;
  if (req.bearer) client.setAuth(*req.bearer);
  client.pin = req.pin;
  // A query uses only params and a procedure only body. An absent body becomes "{}", but one that
  // is present and empty is sent as it is.
  auto response = req.method == Method::query ? client.queryParams(*nsid, req.params)
                                              : client.procedure(*nsid, req.body.value_or(kEmptyBody));
  if (!response) return fromTransport(response.error());
  return fromAnswer(response->status, std::move(response->body));
}

Result fromTransport(Error error) {
  // Must come first: whatever this rethrows leaves as an exception instead of being reported as
  // NetworkError.
  engine_internal::rethrowCaught(error);
  return transportErr(kNetworkError, error.name());
}

Result fromAnswer(uint16_t status, std::string body) {
  // A successful body is returned unparsed, so a 204 gives empty text.
  if (isSuccess(status)) return body;
  return parseEnvelope(status, body);
}

// Code and message are filled independently. {"error":"X"} gives code X with an empty message, and
// an HTML page sent with 502 gives UpstreamFailure.
ApiError parseEnvelope(uint16_t status, std::string_view body) {
  // Owned strings, because the parsed value ends with the if below.
  std::optional<std::string> code, message;
  // A body that is too deep, malformed or repeats a member is no envelope at all.
  if (jsonsafe::within(body)) {
    if (auto parsed = json::parse(body); parsed && parsed->getObject() != nullptr) {
      if (const json::Value* error = parsed->find("error"))
        if (const std::string_view* text = error->getString()) code = *text;
      if (const json::Value* msg = parsed->find("message"))
        if (const std::string_view* text = msg->getString()) message = *text;
    }
  }
  ApiError e;
  e.code = code ? std::move(*code) : std::string(statusCode(status));
  e.message = message ? std::move(*message) : std::string();
  e.status = status;
  return e;
}

// Stands in when the envelope has no usable "error": 503 gives UpstreamFailure, 409 gives
// RequestFailed.
std::string_view statusCode(uint16_t status) {
  switch (status) {
    case 400: return "InvalidRequest";
    case 401: return "AuthenticationRequired";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 429: return "RateLimitExceeded";
    default: break;
  }
  if (status >= 500 && status <= 599) return "UpstreamFailure";
  return "RequestFailed";
}

Result transportErr(std::string_view code, std::string_view msg) {
  return ApiError{std::string(code), std::string(msg), 0};
}

// Removes every trailing slash, so "host//" becomes "host" and "/" becomes empty. The result is a
// view into the caller's text.
std::string_view trimSlash(std::string_view host) {
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return host;
}

}  // namespace kelvarin::xrpc
