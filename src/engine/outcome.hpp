// The vocabulary every engine operation answers in: one Outcome per operation, failures as a code,
// a message and the HTTP status behind them (0 when made locally or by the transport).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kelvarin {

struct Failure {
  std::string code;
  std::string message;
  uint16_t status = 0;  // for the engine's own decisions; never passed on to script
  friend bool operator==(const Failure&, const Failure&) = default;
};

struct SessionInfo {
  std::string did;
  std::string handle;
  std::string pds_host;
  int64_t expires_at = 0;  // Unix seconds; 0 when no expiry is recorded
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

namespace outcome {
struct Authenticated { SessionInfo info; };
struct AuthFailed { Failure failure; };
struct LoggedOut {};
struct SessionExpired {};
struct Record { std::string json; };     // the response body as the server sent it
struct OAuthUrl { std::string url; };
struct RequestFailed { Failure failure; };
}  // namespace outcome

// Alternatives in the order of their tags: authenticated 0 ... request_failed 6.
using Outcome = std::variant<outcome::Authenticated, outcome::AuthFailed, outcome::LoggedOut,
                             outcome::SessionExpired, outcome::Record, outcome::OAuthUrl,
                             outcome::RequestFailed>;

}  // namespace kelvarin
