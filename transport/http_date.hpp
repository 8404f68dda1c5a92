// HTTP dates in their three forms (IMF-fixdate, RFC 850, asctime) read into Unix seconds, and the
// decimal header numbers of rate-limit headers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelvarin::http_date {

inline constexpr size_t kImfFixdateLength = 29;

// Unsigned decimal after trimming blanks and tabs; none for anything else (sign, empty, overflow).
std::optional<uint64_t> parseHeaderInt(std::string_view value);
// Signed decimal after trimming blanks and tabs.
std::optional<int64_t> parseHeaderSignedInt(std::string_view value);

std::optional<int64_t> parseHttpDate(std::string_view value);

// The date in IMF-fixdate form (written into `buffer` when it must be rebuilt); none when the
// text is in none of the three forms.
std::optional<std::string_view> normalizeHttpDate(std::string_view input, std::span<char, kImfFixdateLength> buffer);

std::optional<unsigned> monthNumber(std::string_view name);  // "Jan".."Dec", any letter case
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace kelvarin::http_date
