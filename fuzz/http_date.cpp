// HTTP dates and the decimal header numbers on any header value. A date that reads to t must name
// the same calendar day and time as t does when written back in IMF-fixdate form (the weekday is
// not checked by the reader, so it is not compared).
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "transport/http_date.hpp"

#include <array>
#include <cstdio>
#include <string>

using namespace kelvarin;

namespace {

constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};

struct Civil {
  int64_t year;
  unsigned month, day;
};

// The inverse of days-from-civil, written independently of the reader.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "DD mon YYYY HH:MM:SS GMT": the part of an IMF-fixdate after the weekday.
std::string dateAndTime(int64_t t) {
  const int64_t days = floorDiv(t, 86400);
  const int64_t secs = t - days * 86400;
  Civil c = civilFromDays(days);
  char out[64];
  std::snprintf(out, sizeof out, "%02u %s %04lld %02lld:%02lld:%02lld GMT", c.day, kMonths[c.month - 1],
                static_cast<long long>(c.year), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value = fuzz::text(data, size);

  auto unsignedValue = http_date::parseHeaderInt(value);
  auto signedValue = http_date::parseHeaderSignedInt(value);
  if (unsignedValue && *unsignedValue <= static_cast<uint64_t>(INT64_MAX))
    KELVARIN_FUZZ_CHECK(signedValue && static_cast<uint64_t>(*signedValue) == *unsignedValue);
  if (signedValue && *signedValue >= 0 && value.find('-') == std::string_view::npos)
    KELVARIN_FUZZ_CHECK(unsignedValue == static_cast<uint64_t>(*signedValue));

  auto t = http_date::parseHttpDate(value);
  if (!t) return 0;
  // The reader accepts exactly the dates whose normal form it can rebuild.
  std::string_view trimmed = value;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  std::array<char, http_date::kImfFixdateLength> buffer{};
  auto normal = http_date::normalizeHttpDate(trimmed, buffer);
  KELVARIN_FUZZ_CHECK(normal.has_value() && normal->size() == http_date::kImfFixdateLength);
  std::string_view yearText = normal->substr(12, 4);
  if (yearText.find('-') != std::string_view::npos) return 0;  // before year 0: not written back
  KELVARIN_FUZZ_CHECK(lower(dateAndTime(*t)) == lower(normal->substr(5)));
  return 0;
}
