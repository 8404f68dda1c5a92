// The JSON form of DNS-over-HTTPS answers, as the identity code reads it. The screen of identity
// hosts and the handle resolver read the same shape with different strictness: the screen lets
// the header flags default to false, the handle resolver requires all of them. The query that
// fetches an answer is in dns_query.hpp.
#pragma once

#include "platform/error.hpp"
#include "platform/json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::dns_json {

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

}  // namespace kelvarin::dns_json
