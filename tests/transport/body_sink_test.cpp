// How the body sink sizes its buffer: the peer's Content-Length is trusted for a small first
// reservation and as a ceiling for growth, never for a large allocation up front.
#include "transport/zeroing_sink.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::transport {
namespace {

TEST(ZeroingSink, AHugeAnnouncedLengthReservesLittle) {
  std::string out;
  ZeroingSink sink(out, size_t{1} << 30, std::nullopt);
  ASSERT_TRUE(sink.write("x"));
  EXPECT_LE(out.capacity(), ZeroingSink::kAnnouncedReserve);
  const std::string piece(ZeroingSink::kAnnouncedReserve + 1, 'x');
  ASSERT_TRUE(sink.write(piece));
  // Growth follows the bytes that arrived, not the announcement.
  EXPECT_LE(out.capacity(), 4 * piece.size());
}

TEST(ZeroingSink, AnHonestLengthEndsInABufferOfExactlyItsSize) {
  constexpr size_t kBody = 262144;
  std::string out;
  ZeroingSink sink(out, kBody, std::nullopt);
  const std::string piece(65536, 'x');
  for (size_t written = 0; written < kBody; written += piece.size()) ASSERT_TRUE(sink.write(piece));
  EXPECT_EQ(out.size(), kBody);
  EXPECT_EQ(out.capacity(), kBody);
}

TEST(ZeroingSink, TheLimitCapsEveryReservation) {
  std::string out;
  ZeroingSink unknown(out, std::nullopt, 100);
  ASSERT_TRUE(unknown.write("x"));
  EXPECT_LT(out.capacity(), ZeroingSink::kUnknownReserve);
  // An announcement above the limit is not believed at all.
  std::string other;
  ZeroingSink over(other, 1000, 100);
  ASSERT_TRUE(over.write("x"));
  EXPECT_LT(other.capacity(), 1000u);
  // Growth stops at the limit; the body task refuses anything beyond it.
  std::string grown;
  ZeroingSink near(grown, std::nullopt, 20000);
  ASSERT_TRUE(near.write(std::string(12000, 'x')));
  EXPECT_LE(grown.capacity(), 20000u);
}

TEST(ZeroingSink, ExactBodyLeavesNoSpareCapacityAndEmptiesTheSource) {
  std::string collected;
  collected.reserve(4096);
  collected.append(1000, 'b');
  std::string body = exactBody(collected);
  EXPECT_EQ(body, std::string(1000, 'b'));
  EXPECT_EQ(body.capacity(), body.size());
  EXPECT_TRUE(collected.empty());
}

}  // namespace
}  // namespace kelvarin::transport
