// The engine's one road for an XRPC call: check the request, send it through a fresh XrpcClient
// and reduce whatever happens to an xrpc::Result, the 2xx body or an ApiError with the server's
// (or a status-derived) code, its message and the HTTP status. Running out of memory is
// std::bad_alloc; every other failure is a value.
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "protocol/internal/xrpc/xrpc_client.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kelvarin::xrpc {

// Every HTTP request of the engine carries this user agent.
inline constexpr std::string_view kUserAgent = "godot-kelvarin/0.0.1";

// Longer bearers are refused before anything is sent.
inline constexpr size_t kMaxBearerBytes = 1900;

// The most an answer may hold, in decoded bytes; more fails with "ResponseTooLarge". Far above
// what a PDS sends: session answers are a few KiB, a record is at most about 1 MiB (its JSON a
// little more), a listRecords page of 100 stays far below 16 MiB.
inline constexpr size_t kMaxAnswerBytes = size_t{1} << 20;         // sessions, sign-out
inline constexpr size_t kMaxRecordAnswerBytes = size_t{4} << 20;   // getRecord
inline constexpr size_t kMaxListAnswerBytes = size_t{16} << 20;    // listRecords

enum class Method : uint8_t { query = 0, procedure = 1 };

// One call; every text is borrowed until call() returns.
struct Request {
  std::string_view host{};  // service base URL; trailing slashes allowed
  std::string_view nsid{};  // checked by call()
  std::span<const XrpcClient::QueryParam> params{};  // query only
  std::optional<std::string_view> body{};            // procedure only; absent sends "{}"
  std::optional<std::string_view> bearer{};          // absent: no authorization header
  size_t max_response_size = kMaxAnswerBytes;        // of the answer, error or not
  // Dial this address for the host; a pinned call follows no redirect.
  std::optional<Client::ResolvedConnection> pin{};
  std::span<const transport::DialRoute> dial_routes{};  // loopback tests only
  Method method = Method::query;
};

struct ApiError {
  std::string code;
  std::string message;
  uint16_t status = 0;  // 0 when made locally or by the transport

  bool isExpiredToken() const { return code == "ExpiredToken"; }
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// Alternatives in the order of their tags: ok (the 2xx body) 0, err 1.
using Result = std::variant<std::string, ApiError>;

// Checks the request (NSID, then bearer length), sends it through a client of its own and answers
// with the 2xx body, the response's error envelope, or a local or "NetworkError" failure.
Result call(io::Io& io, const Request& req);

// Reads the error envelope {"error": ..., "message": ...} of a failed response. A body that is
// not such an envelope still gives a code (from the status) and an empty message.
ApiError parseEnvelope(uint16_t status, std::string_view body);

// The code of a failed response whose envelope has none.
std::string_view statusCode(uint16_t status);

// A failure made locally or by the transport: status 0.
Result transportErr(std::string_view code, std::string_view msg);

// How every sender of the engine ends. A transport error is "NetworkError" with the error's name
// (what a transport step threw is thrown again: std::bad_alloc for running out of memory,
// engine_internal::TransportFault for anything else); an answer is its body when the status is 2xx,
// its error envelope otherwise.
Result fromTransport(Error error);
Result fromAnswer(uint16_t status, std::string body);

// `host` without its trailing "/" characters.
std::string_view trimSlash(std::string_view host);

}  // namespace kelvarin::xrpc
