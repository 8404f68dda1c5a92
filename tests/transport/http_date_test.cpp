// HTTP dates in their three forms and the decimal numbers of rate-limit headers.
#include "transport/http_date.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kelvarin::http_date {
namespace {

TEST(HttpDate, ReadsTheThreeFormsAndRefusesWhatIsNotADate) {
  struct Case {
    const char* text;
    // Seconds since 1970, negative before it. A refusal is nullopt, because 0 and -1 are both real
    // dates in the table.
    std::optional<int64_t> seconds;
  };
  // 784111777 is 9075 days of 86400 seconds plus 31777 for 08:49:37. Two-digit years turn between
  // 68 and 69: 68 is read as 2068 and 69 as 1969, exactly 365 days before 1970. A century year is
  // a leap year only if 400 divides it, so 29 February is accepted in 2000 and refused in 1900.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"  Sun, 06 Nov 1994 08:49:37 GMT\t", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Sunday, 01-Jan-68 00:00:00 GMT", 3092601600},  // 2068
      {"Wednesday, 01-Jan-69 00:00:00 GMT", -31536000},  // 1969
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Thu, 29 Feb 1900 12:00:00 GMT", std::nullopt},
      {"Sat, 30 Feb 2000 12:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},   // the weekday is not checked against the date
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // weekday in exact case
      {"Sun, 06 NOV 1994 08:49:37 GMT", 784111777},    // month in any case
      {"Sun, 06 nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},  // zone in exact case
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08-49-37 GMT", std::nullopt},
      {"sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT extra", std::nullopt},
      {"Sunday, 06-Nov-x4 08:49:37 GMT", std::nullopt},
      {"Sun Nov 06 08:49:37 1994", 784111777},
      {"Sun Nov  x 08:49:37 1994", std::nullopt},
      {"120", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
}

TEST(HttpDate, DaysFromCivilCountsTheProlepticCalendar) {
  struct Case {
    // Signed, because the count goes on through year 0 and below; month and day start at 1.
    int64_t year;
    unsigned month, day;
    int64_t days;
  };
  // 2000-03-01 is 10957 days to the start of 2000 plus 31 for January and 29 for February, 11017
  // in all. Year 0 exists and is a leap year: its first day lies 366 days before that of year 1.
  const Case cases[] = {
      {1970, 1, 1, 0}, {2000, 3, 1, 11017}, {1969, 12, 31, -1}, {1, 1, 1, -719162}, {0, 1, 1, -719528}, {-1, 12, 31, -719529},
  };
  for (const auto& c : cases) EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.year;
}

TEST(HeaderNumbers, AreUnsignedDecimalsBetweenBlanks) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // The largest 64-bit value is still read; one more gives nullopt and does not wrap to 0.
  const Case cases[] = {
      {"42", 42}, {" \t42 ", 42}, {"0", 0}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
      {"4 2", std::nullopt}, {"42s", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHeaderInt(c.text), c.value) << c.text;
  // The signed reader takes a leading minus, which the unsigned one refuses, but a minus without
  // digits is no number.
  EXPECT_EQ(parseHeaderSignedInt(" -1 "), -1);
  EXPECT_EQ(parseHeaderSignedInt("-"), std::nullopt);
}

}  // namespace
}  // namespace kelvarin::http_date
