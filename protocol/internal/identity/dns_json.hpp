// The JSON form of DNS-over-HTTPS answers, as the identity code reads it. The screen of identity
// hosts and the handle resolver read the same shape with different strictness: the screen lets
// the header flags default to false, the handle resolver requires all of them.
#pragma once

#include "platform/error.hpp"
#include "platform/json/value.hpp"
#include "transport/client.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::dns_json {

inline constexpr std::string_view kAccept = "application/dns-json";
inline constexpr size_t kMaxResponseSize = 1048576;

inline constexpr int32_t kTypeA = 1;
inline constexpr int32_t kTypeAaaa = 28;

struct Question {
  std::string name;
  int32_t type = 0;
};

struct Answer {
  std::string name;
  int32_t type = 0;
  int32_t ttl = 0;
  std::optional<std::string> data;  // absent when missing or null
};

struct Response {
  int32_t status = 0;
  bool tc = false;
  bool rd = false;
  bool ra = false;
  bool ad = false;
  bool cd = false;
  std::optional<std::vector<Question>> question;  // absent when missing or null
  std::optional<std::vector<Answer>> answer;      // absent when missing or null
};

enum class Flags : uint8_t { required, default_false };

// Undeclared members are skipped at every level; a repeated member, a missing required member or
// a value of the wrong JSON type fails (the reader's or the typed reader's error name).
Result<Response> read(std::string_view body, Flags flags);

// `endpoint` + "?name=" + `name` + "&type=" + `type`; nothing is escaped (callers pass valid
// DNS names).
std::string queryUrl(std::string_view endpoint, std::string_view name, std::string_view type);

// GETs the answer for `name` and `type` from `endpoint`, refusing redirects, and answers its
// body. A transport error listed in `kept` is answered as it is; any other, or a status other
// than 200, is `failed`.
Result<std::string> fetch(Client& transport, std::string_view endpoint, std::string_view name,
                          std::string_view type, std::initializer_list<Error> kept, Error failed);

}  // namespace kelvarin::dns_json
