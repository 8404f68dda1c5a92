/*
 * Runs encoded bodies through the decoding path and checks the bytes, the count, the done flag and
 * the error that come out. Helpers compress sample text with zlib or zstd, PieceSource hands the
 * raw bytes out in pieces, DecodingReader decodes them, and streamBody moves the result into a
 * sink under an optional limit on its size. Most cases go through decode(), which wires these
 * together and collects the outcome; tests that need to see the source or a failing sink build the
 * chain themselves.
 */
#include "transport/decoder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kelvarin::transport {
namespace {

// Defined here for a source to return, so a test can tell the connection's own error from one
// raised by the decoder.
inline constexpr Error ConnectionResetByPeer{"ConnectionResetByPeer"};

// Text that compresses but not to nothing.
std::string sampleBody(std::size_t size) {
  // The fixed seed gives the same text on every run, so compressed sizes and the position of the
  // corrupted byte are repeatable.
  std::mt19937 rng(7);
  std::string s;
  s.reserve(size);
  while (s.size() < size) s += "record " + std::to_string(rng() % 1000) + ";";
  // The loop stops after a whole record and may overshoot; this cuts the text to the exact size
  // that the limit cases count on.
  s.resize(size);
  return s;
}

// The window_bits value also picks the wrapper: MAX_WBITS writes a zlib header and checksum, and
// 16 more writes a gzip header and trailer instead.
std::string deflated(std::string_view data, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // A single deflate call with Z_FINISH reaches Z_STREAM_END only if all output fits, so the
  // buffer is sized for the worst case and cut to total_out afterwards.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
std::string gzipped(std::string_view data) { return deflated(data, 16 + MAX_WBITS); }
std::string zlibbed(std::string_view data) { return deflated(data, MAX_WBITS); }

// A window_log of 0 keeps the library's choice. ZSTD_compress2 is the call that honours parameters
// set on the context.
std::string zstded(std::string_view data, int window_log = 0) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (window_log) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  ZSTD_freeCCtx(c);
  out.resize(n);
  return out;
}

// Hands out the raw body in pieces, then an error or the end.
class PieceSource : public BodySource {
 public:
  PieceSource(std::string raw, std::size_t piece, Error at_end = {}) : raw_(std::move(raw)), piece_(piece), at_end_(at_end) {}
  // Turns true only when a read finds nothing left, not when the last byte is handed out, so it
  // proves that the reader asked once more.
  bool atEnd() const { return ended_; }
  Result<std::size_t> readSome(std::span<char> out) override {
    if (pos_ == raw_.size()) {
      ended_ = true;
      if (!at_end_.name().empty()) return at_end_;
      return std::size_t{0};
    }
    // The smallest of three bounds wins: with a 512-byte piece and 100 bytes left, a large buffer
    // receives 100. An empty buffer would yield 0, which readers take for the end of the body.
    std::size_t n = std::min({out.size(), piece_, raw_.size() - pos_});
    std::memcpy(out.data(), raw_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string raw_;
  std::size_t piece_, pos_ = 0;
  bool ended_ = false;
  Error at_end_;
};

class StringSink : public BodySink {
 public:
  Status write(std::string_view bytes) override {
    data += bytes;
    ++writes;
    return {};
  }
  std::string data;
  int writes = 0;
};

struct Decoded {
  Status status;
  std::string body;
  std::size_t counted = 0;
  bool done = false;
};

// The default piece of 1 MiB lets a small body arrive in one read. The limit applies to decoded
// bytes, and at_end replaces the normal end of the body with an error.
Decoded decode(ContentEncoding encoding, std::string raw, std::size_t piece = 1 << 20,
               std::optional<std::size_t> limit = std::nullopt, Error at_end = {}) {
  PieceSource source(std::move(raw), piece, at_end);
  std::vector<char> buffer(decompressBufferLen(encoding));
  DecodingReader reader(source, encoding, buffer);
  StringSink sink;
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> done{false};
  Decoded d;
  d.status = streamBody(reader, sink, limit, bytes, done);
  d.body = std::move(sink.data);
  d.counted = bytes.load();
  d.done = done.load();
  return d;
}

TEST(ContentEncoding, ReadsTheHeaderValue) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<ContentEncoding> encoding;  // none: unsupported
  };
  // A missing and an empty header both mean identity, and case and surrounding spaces are ignored.
  // A list of encodings is refused even if each one is known. The value compress is recognised
  // here, but decoding such a body fails later.
  const Case cases[] = {
      {std::nullopt, ContentEncoding::identity}, {"", ContentEncoding::identity},
      {"identity", ContentEncoding::identity},   {"gzip", ContentEncoding::gzip},
      {" GZip ", ContentEncoding::gzip},         {"x-gzip", ContentEncoding::gzip},
      {"deflate", ContentEncoding::deflate},     {"zstd", ContentEncoding::zstd},
      {"compress", ContentEncoding::compress},   {"br", std::nullopt},
      {"gzip, zstd", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = contentEncodingFrom(c.value);
    const std::string label(c.value.value_or("<none>"));
    if (c.encoding) {
      ASSERT_TRUE(r) << label;
      EXPECT_EQ(*r, *c.encoding) << label;
    } else {
      EXPECT_FALSE(r) << label;
    }
  }
}

TEST(ContentEncoding, SizesTheDecompressionBuffer) {
  // 8388608 is 8 MiB, the largest zstd window that the decoding tests accept. Encodings that need
  // no decompression buffer report 0.
  EXPECT_EQ(decompressBufferLen(ContentEncoding::zstd), 8388608u);
  EXPECT_EQ(decompressBufferLen(ContentEncoding::gzip), 65536u);
  EXPECT_EQ(decompressBufferLen(ContentEncoding::deflate), 65536u);
  EXPECT_EQ(decompressBufferLen(ContentEncoding::compress), 0u);
  EXPECT_EQ(decompressBufferLen(ContentEncoding::identity), 0u);
}

TEST(BodyDecoding, DecodesEveryEncodingInAnyPieceSize) {
  const std::string body = sampleBody(300000);
  // Zeros expand far beyond one buffer from a single raw read.
  const std::string zeros(3 << 20, '\0');
  struct Case {
    std::string_view name;
    ContentEncoding encoding;
    std::string raw;
    const std::string& expected;
  };
  const Case cases[] = {
      {"identity", ContentEncoding::identity, body, body},
      {"gzip", ContentEncoding::gzip, gzipped(body), body},
      {"deflate", ContentEncoding::deflate, zlibbed(body), body},
      {"zstd", ContentEncoding::zstd, zstded(body), body},
      {"gzip zeros", ContentEncoding::gzip, gzipped(zeros), zeros},
      {"zstd zeros", ContentEncoding::zstd, zstded(zeros), zeros},
      {"zstd two frames", ContentEncoding::zstd, zstded(body.substr(0, 1000)) + zstded(body.substr(1000)), body},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
      // One-byte pieces split headers, blocks and trailers at every position. Large raw bodies,
      // such as the 300000 bytes of identity, are left out because they would need one read per
      // byte.
      if (piece == 1 && c.raw.size() > 100000) continue;
      auto d = decode(c.encoding, c.raw, piece);
      ASSERT_TRUE(d.status) << c.name << " piece " << piece << ": " << d.status.error();
      // Comparing inside EXPECT_TRUE keeps megabytes of body out of the failure message.
      EXPECT_TRUE(d.body == c.expected) << c.name << " piece " << piece << " size " << d.body.size();
      EXPECT_EQ(d.counted, c.expected.size()) << c.name;
      EXPECT_TRUE(d.done) << c.name;
    }
  }
}

TEST(BodyDecoding, RefusesBrokenOrUnsupportedBodies) {
  const std::string body = sampleBody(20000);
  std::string corrupt = gzipped(body);
  // The middle of the file lies in the compressed data, past the header, so the damage either
  // breaks the deflate structure or shows up against the checksum in the trailer.
  corrupt[corrupt.size() / 2] ^= 0x55;
  const std::string gz = gzipped(body);
  const std::string zs = zstded(body);
  // A 9 MiB frame that asks for a window larger than 8 MiB; one of exactly 8 MiB decodes.
  const std::string big_window = zstded(std::string(9 << 20, 'a'), 24);
  struct Case {
    std::string_view name;
    ContentEncoding encoding;
    std::string raw;
    Error error;
  };
  // Cutting 10 bytes removes the 8-byte gzip trailer and the last two bytes of compressed data. A
  // gzip header is not a valid zlib header, so the mislabelled body fails at its start.
  const Case cases[] = {
      {"corrupt gzip", ContentEncoding::gzip, corrupt, errors::DecompressionFailure},
      {"truncated gzip", ContentEncoding::gzip, gz.substr(0, gz.size() - 10), errors::DecompressionFailure},
      {"truncated zstd", ContentEncoding::zstd, zs.substr(0, zs.size() - 3), errors::DecompressionFailure},
      {"gzip marked deflate", ContentEncoding::deflate, gz, errors::DecompressionFailure},
      {"plain text marked gzip", ContentEncoding::gzip, body, errors::DecompressionFailure},
      {"zstd window above 8 MiB", ContentEncoding::zstd, big_window, errors::DecompressionFailure},
      {"compress", ContentEncoding::compress, body, errors::UnsupportedContentEncoding},
  };
  for (const auto& c : cases) {
    auto d = decode(c.encoding, c.raw, 4096);
    ASSERT_FALSE(d.status) << c.name;
    EXPECT_EQ(d.status.error(), c.error) << c.name;
    // The flag must be set after a failure too, or whoever polls it would go on waiting for a body
    // that has ended.
    EXPECT_TRUE(d.done) << c.name;
  }
  // A window_log of 23 is 2^23 bytes, exactly 8 MiB, so the bound is inclusive.
  auto exact = decode(ContentEncoding::zstd, zstded(std::string(8 << 20, 'a'), 23));
  EXPECT_TRUE(exact.status) << exact.status.error();
  EXPECT_EQ(exact.counted, std::size_t{8} << 20);
}

TEST(BodyDecoding, ReadsPastTheCompressedStreamToTheEndOfTheBody) {
  // What follows a finished stream (a chunked body's last chunk) must still be read, or the
  // connection cannot go back to the pool.
  const std::string body = sampleBody(70000);
  // With 512-byte pieces the compressed stream takes many reads, and the source reports its end
  // only after the tail has been consumed as well.
  PieceSource source(gzipped(body) + "trailing", 512);
  std::vector<char> buffer(decompressBufferLen(ContentEncoding::gzip));
  DecodingReader reader(source, ContentEncoding::gzip, buffer);
  StringSink sink;
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> done{false};
  ASSERT_TRUE(streamBody(reader, sink, std::nullopt, bytes, done));
  EXPECT_TRUE(sink.data == body);
  EXPECT_TRUE(source.atEnd());
}

TEST(BodyDecoding, BytesDroppedAfterTheStreamCountAgainstTheLimit) {
  // Whatever follows a finished stream is read only to be dropped; without a count an endless
  // tail would keep the body task reading forever.
  const std::string body = sampleBody(70000);
  const std::string gz = gzipped(body);
  const std::string zs = zstded(body);
  // A frame the decoder reads through without output.
  auto skippableFrame = [](uint32_t size) {
    std::string frame = "\x50\x2A\x4D\x18";
    // The length follows the magic number with its low byte first: 70000 is 0x00011170 and gives
    // 70 11 01 00. It is pushed byte by byte because a zero would end a string literal early.
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>(size >> (8 * i)));
    return frame + std::string(size, 's');
  };
  const struct {
    std::string_view name;
    ContentEncoding encoding;
    std::string raw;
    bool passes;
  } kCases[] = {
      {"gzip, short tail", ContentEncoding::gzip, gz + "trailing", true},
      {"gzip, tail past the limit", ContentEncoding::gzip, gz + std::string(body.size(), 't'), false},
      {"zstd, skippable frame past the limit", ContentEncoding::zstd, zs + skippableFrame(body.size()), false},
  };
  for (const auto& c : kCases) {
    // The limit equals the decoded size, so the body alone fills it. Eight dropped bytes must not
    // tip it over, while a tail as long as the body must.
    auto d = decode(c.encoding, c.raw, 4096, body.size());
    EXPECT_EQ(static_cast<bool>(d.status), c.passes) << c.name;
    if (!c.passes) {
      EXPECT_EQ(d.status.error(), errors::ResponseTooLarge) << c.name;
    }
    EXPECT_LE(d.body.size(), body.size()) << c.name;
  }
}

// Zero raw bytes are an empty body, not a truncated stream, even though a gzip or zstd header is
// missing.
TEST(BodyDecoding, EmptyBodyIsEmptyWhateverTheEncoding) {
  for (auto encoding : {ContentEncoding::identity, ContentEncoding::gzip, ContentEncoding::deflate, ContentEncoding::zstd}) {
    auto d = decode(encoding, "");
    EXPECT_TRUE(d.status) << static_cast<int>(encoding);
    EXPECT_EQ(d.body, "");
  }
}

TEST(BodyDecoding, CountsDecodedBytesAgainstTheLimit) {
  const std::string body = sampleBody(200000);
  const std::string gz = gzipped(body);
  // Secures the premise of the one-byte-over case: the encoded body is under 100000 bytes, so a
  // check on raw bytes would let it pass a limit of 199999.
  ASSERT_LT(gz.size(), 100000u);
  struct Case {
    std::string_view name;
    ContentEncoding encoding;
    std::string raw;
    std::size_t limit;
    bool passes;
  };
  const Case cases[] = {
      {"gzip exactly the limit", ContentEncoding::gzip, gz, body.size(), true},
      {"gzip one byte over, encoded far under", ContentEncoding::gzip, gz, body.size() - 1, false},
      {"identity exactly the limit", ContentEncoding::identity, body, body.size(), true},
      {"identity one byte over", ContentEncoding::identity, body, body.size() - 1, false},
      {"zstd over", ContentEncoding::zstd, zstded(body), 100000, false},
  };
  for (const auto& c : cases) {
    auto d = decode(c.encoding, c.raw, 8192, c.limit);
    EXPECT_EQ(static_cast<bool>(d.status), c.passes) << c.name;
    if (!c.passes) {
      EXPECT_EQ(d.status.error(), errors::ResponseTooLarge) << c.name;
    }
    EXPECT_LE(d.body.size(), c.limit) << c.name;  // nothing past the limit is written
    // Holds for refused bodies as well: bytes that would cross the limit are neither written nor
    // counted.
    EXPECT_EQ(d.counted, d.body.size()) << c.name;
    EXPECT_TRUE(d.done) << c.name;
  }
}

TEST(BodyDecoding, PassesTheConnectionsErrorThrough) {
  for (auto encoding : {ContentEncoding::identity, ContentEncoding::gzip}) {
    std::string raw = encoding == ContentEncoding::gzip ? gzipped(sampleBody(50000)) : sampleBody(50000);
    // Half a gzip stream would by itself be a DecompressionFailure, so this shows that the
    // source's error takes precedence over the unfinished stream.
    auto d = decode(encoding, raw.substr(0, raw.size() / 2), 1000, std::nullopt, ConnectionResetByPeer);
    ASSERT_FALSE(d.status);
    EXPECT_EQ(d.status.error(), ConnectionResetByPeer);
    EXPECT_TRUE(d.done);
  }
}

TEST(BodyDecoding, StopsAtTheSinksError) {
  struct FailingSink : BodySink {
    Status write(std::string_view) override { return errors::OutOfMemory; }
  } sink;
  PieceSource source(sampleBody(1000), 100);
  // Identity needs no decompression buffer, so an empty one will do.
  DecodingReader reader(source, ContentEncoding::identity, {});
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> done{false};
  auto s = streamBody(reader, sink, std::nullopt, bytes, done);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), errors::OutOfMemory);
  // Bytes count only once the sink has taken them; the first piece of 100 is refused, so the total
  // stays 0.
  EXPECT_EQ(bytes.load(), 0u);
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace kelvarin::transport
