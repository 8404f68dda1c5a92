/*
 * Reads header numbers and HTTP dates without locale or time zone calls. parseHttpDate trims the
 * text, has normalizeHttpDate bring the three date forms to one 29-character layout, then reads
 * fields at fixed offsets, checks their ranges and lets daysFromCivil count the days.
 * normalizeHttpDate checks only what it needs to rearrange the text, so its result is not yet a
 * valid date; the full check is in parseHttpDate. Failures come back as an empty optional.
 */
#include "transport/http_date.hpp"

#include "platform/ascii.hpp"

#include <array>
#include <charconv>
#include <cstring>

namespace kelvarin::http_date {
namespace {

// The order matters: monthNumber returns the index plus one.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

std::string_view trim(std::string_view text) { return ascii::trim(text, " \t"); }

template <class T>
std::optional<T> readNumber(std::string_view text) {
  T value{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12a" stops at the a and gives none. from_chars takes no
  // leading plus or blank, and a minus only for signed types.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool isLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, as it indexes the table; parseHttpDate gets it from monthNumber,
// which returns nothing else.
unsigned daysInMonth(int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

template <class List>
bool contains(const List& list, std::string_view text) {
  for (std::string_view entry : list) {
    if (entry == text) return true;
  }
  return false;
}

}  // namespace

std::optional<uint64_t> parseHeaderInt(std::string_view value) { return readNumber<uint64_t>(trim(value)); }

std::optional<int64_t> parseHeaderSignedInt(std::string_view value) { return readNumber<int64_t>(trim(value)); }

std::optional<unsigned> monthNumber(std::string_view name) {
  if (name.size() != 3) return std::nullopt;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < 3; ++k) {
      // Setting bit 0x20 folds ASCII letter case. The table holds only letters, so no other
      // character can match one.
      same &= (name[k] | 0x20) == (kMonths[i][k] | 0x20);
    }
    if (same) return i + 1;
  }
  return std::nullopt;
}

// Days since 1970-01-01, negative before it. Years are counted from March, which puts the leap day
// last, and grouped into 400-year eras of 146097 days. For 1970-01-01: y 1969, era 4, yoe 369, doy
// 306, doe 135080; 584388 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted first to round down: y = -1
  // gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (static_cast<int64_t>(month) + 9) % 12;
  // Gives the days before month mp, with March as 0: April (1) gives 155 / 5 = 31, May (2) gives
  // 308 / 5 = 61.
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::string_view> normalizeHttpDate(std::string_view input, std::span<char, kImfFixdateLength> buffer) {
  // Returned as it stands, so the result may view the input rather than the buffer; both must
  // outlive it.
  if (input.size() == kImfFixdateLength && input[3] == ',') return input;

  if (size_t comma = input.find(", "); comma != std::string_view::npos) {
    if (!contains(kLongDays, input.substr(0, comma))) return std::nullopt;
    std::string_view rest = input.substr(comma + 2);  // DD-Mon-YY HH:MM:SS GMT
    if (rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ') return std::nullopt;
    auto two_digit = readNumber<unsigned>(rest.substr(7, 2));
    if (!two_digit) return std::nullopt;
    // Two-digit years from 69 up belong to the 1900s: 94 becomes 1994, 68 becomes 2068.
    unsigned year = *two_digit >= 69 ? 1900 + *two_digit : 2000 + *two_digit;
    char* out = buffer.data();
    // The first three letters of a long day name are its short name.
    std::memcpy(out, input.data(), 3);
    std::memcpy(out + 3, ", ", 2);
    std::memcpy(out + 5, rest.data(), 2);
    out[7] = ' ';
    std::memcpy(out + 8, rest.data() + 3, 3);
    out[11] = ' ';
    // Fills the four digits from the right, using up year: for 1994 the 4 goes to out[15] and the
    // 1 to out[12].
    for (int i = 3; i >= 0; --i, year /= 10) out[12 + i] = static_cast<char>('0' + year % 10);
    out[16] = ' ';
    std::memcpy(out + 17, rest.data() + 10, 12);
    return std::string_view(out, kImfFixdateLength);
  }

  // Www Mmm DD HH:MM:SS YYYY, the day possibly padded with a blank.
  if (input.size() == 24 && input[3] == ' ' && input[7] == ' ' && input[10] == ' ' && input[19] == ' ') {
    // In "Sun Nov  6 08:49:37 1994" the day field is " 6"; the blank must go because readNumber
    // refuses it, and the day is written back as 06.
    std::string_view day = input.substr(8, 2);
    while (!day.empty() && day.front() == ' ') day.remove_prefix(1);
    auto day_number = readNumber<unsigned>(day);
    if (!day_number || *day_number > 99) return std::nullopt;
    char* out = buffer.data();
    std::memcpy(out, input.data(), 3);
    std::memcpy(out + 3, ", ", 2);
    out[5] = static_cast<char>('0' + *day_number / 10);
    out[6] = static_cast<char>('0' + *day_number % 10);
    out[7] = ' ';
    std::memcpy(out + 8, input.data() + 4, 3);
    out[11] = ' ';
    std::memcpy(out + 12, input.data() + 20, 4);
    out[16] = ' ';
    std::memcpy(out + 17, input.data() + 11, 8);
    // This form names no zone, but parseHttpDate insists on GMT at the end.
    std::memcpy(out + 25, " GMT", 4);
    return std::string_view(out, kImfFixdateLength);
  }
  return std::nullopt;
}

std::optional<int64_t> parseHttpDate(std::string_view value) {
  std::array<char, kImfFixdateLength> buffer{};
  auto normalized = normalizeHttpDate(trim(value), buffer);
  if (!normalized) return std::nullopt;
  std::string_view d = *normalized;
  // The length is tested first, which keeps the fixed indexes after it in range.
  if (d.size() != kImfFixdateLength || d[3] != ',' || d[4] != ' ' || d[7] != ' ' || d[11] != ' ' ||
      d[16] != ' ' || d[19] != ':' || d[22] != ':' || d[25] != ' ' || d.substr(26, 3) != "GMT") {
    return std::nullopt;
  }
  auto day = readNumber<unsigned>(d.substr(5, 2));
  auto month = monthNumber(d.substr(8, 3));
  auto year = readNumber<int64_t>(d.substr(12, 4));
  auto hour = readNumber<unsigned>(d.substr(17, 2));
  auto minute = readNumber<unsigned>(d.substr(20, 2));
  auto second = readNumber<unsigned>(d.substr(23, 2));
  if (!day || !month || !year || !hour || !minute || !second) return std::nullopt;
  // The day name must be a known one in this exact letter case, but it is not compared with the
  // date.
  if (!contains(kShortDays, d.substr(0, 3))) return std::nullopt;
  if (*day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // For Sun, 06 Nov 1994 08:49:37 GMT: 9075 days * 86400 + 31777 seconds = 784111777.
  return daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace kelvarin::http_date
