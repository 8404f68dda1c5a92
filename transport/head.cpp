// What the client keeps of a response head: status, rate-limit headers, captured headers.
#include "transport/client.hpp"

#include "platform/ascii.hpp"
#include "transport/http_date.hpp"

namespace kelvarin {
namespace {

// Copies no text: the result points into the response head and is valid only as long as that is.
std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

// Must run after the head has been received, as it reads whatever the request's parser holds; it
// has no failing path of its own.
Status Client::Response::captureHead(const FetchOptions& options) {
  const auto& head = request->response();
  status = static_cast<uint16_t>(head.result_int());
  rate_limit = RateLimitHeaders::fromResponseHead(head);
  headers = CapturedHeaders::fromResponseHead(head, options.capture_headers);
  return {};
}

Client::RateLimitHeaders Client::RateLimitHeaders::fromResponseHead(const transport::HttpRequest::ResponseHead& head) {
  RateLimitHeaders out;
  // Each matching line overwrites the field, so of repeated headers the last one counts, even if
  // its value does not parse and leaves none.
  for (const auto& field : head) {
    std::string_view name = view(field.name_string());
    std::string_view value = view(field.value());
    if (ascii::equalsIgnoreCase(name, "ratelimit-limit")) {
      out.limit = http_date::parseHeaderInt(value);
    } else if (ascii::equalsIgnoreCase(name, "ratelimit-remaining")) {
      out.remaining = http_date::parseHeaderInt(value);
    } else if (ascii::equalsIgnoreCase(name, "ratelimit-reset")) {
      out.reset = http_date::parseHeaderSignedInt(value);
    } else if (ascii::equalsIgnoreCase(name, "retry-after")) {
      out.retry_after = http_date::parseHeaderInt(value);
      // Retry-After comes as seconds or as a date: "120" sets retry_after to 120, while a date
      // fails as a number and is stored as Unix seconds in retry_after_at.
      if (!out.retry_after) out.retry_after_at = http_date::parseHttpDate(value);
    }
  }
  return out;
}

Client::CapturedHeaders Client::CapturedHeaders::fromResponseHead(const transport::HttpRequest::ResponseHead& head,
                                                                  std::span<const std::string_view> names) {
  CapturedHeaders out;
  if (names.empty()) return out;
  for (const auto& field : head) {
    std::string_view name = view(field.name_string());
    for (std::string_view wanted : names) {
      if (!ascii::equalsIgnoreCase(name, wanted)) continue;
      // Of repeated lines the first is kept, the reverse of the rate-limit fields: two lines with
      // values a and b leave a.
      bool seen = false;
      for (const Entry& entry : out.entries) seen |= entry.name.data() == wanted.data() && entry.name == wanted;
      if (!seen) {
        // Reserving at the first match means a response without wanted headers allocates nothing
        // here. A wanted name is added at most once, so names.size() entries are enough.
        if (out.entries.empty()) out.entries.reserve(names.size());
        out.entries.push_back({wanted, std::string(view(field.value()))});
      }
      break;  // a line adds at most one entry, for the first name it matches
    }
  }
  out.entries.shrink_to_fit();
  return out;
}

// The view points into the stored entry. A header that was present but empty gives an empty view,
// an absent one gives none.
std::optional<std::string_view> Client::CapturedHeaders::get(std::string_view name) const {
  for (const Entry& entry : entries) {
    if (ascii::equalsIgnoreCase(entry.name, name)) return std::string_view(entry.value);
  }
  return std::nullopt;
}

}  // namespace kelvarin
