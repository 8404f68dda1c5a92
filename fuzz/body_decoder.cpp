// The streaming body decoders (gzip, deflate, zstd, identity) on any body. Input: one byte for
// the encoding ('i', 'g', 'd', 'z', 'c' for compress; any other byte picks one by its value), one
// byte that picks how the connection splits the body, then the body. How the body arrives and how
// the caller reads it must not change what is decoded, nor whether decoding succeeds.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "transport/decoder.hpp"
#include "transport/errors.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace kelvarin;
using namespace kelvarin::transport;

namespace {

// Decoded output is compared up to here; a small body may expand far beyond it.
constexpr size_t kOutputCap = 1 << 20;

class SplitSource : public BodySource {
 public:
  // step 0: as much as the reader asks for; otherwise pieces of varying small sizes.
  SplitSource(std::string_view body, unsigned step) : body_(body), step_(step) {}
  Result<size_t> readSome(std::span<char> out) override {
    static constexpr std::array<size_t, 8> kPieces = {1, 2, 3, 5, 8, 13, 700, 8192};
    size_t n = std::min(out.size(), body_.size() - at_);
    if (step_ != 0) n = std::min(n, kPieces[(step_ + calls_++) % kPieces.size()]);
    std::copy_n(body_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }

 private:
  std::string_view body_;
  unsigned step_;
  size_t at_ = 0;
  size_t calls_ = 0;
};

class StringSink : public BodySink {
 public:
  Status write(std::string_view bytes) override {
    out.append(bytes);
    return {};
  }
  std::string out;
};

struct Decoded {
  std::string out;
  bool ok = false;
  bool capped = false;
};

std::vector<char>& decompressBuffer() {
  static std::vector<char> buffer(decompressBufferLen(ContentEncoding::zstd));
  return buffer;
}

// The client's own road: the body task with a size limit.
Decoded viaBodyTask(std::string_view body, ContentEncoding encoding) {
  SplitSource source(body, 0);
  DecodingReader reader(source, encoding, std::span<char>(decompressBuffer()).first(decompressBufferLen(encoding)));
  StringSink sink;
  std::atomic<size_t> bytes{0};
  std::atomic<bool> done{false};
  Status s = streamBody(reader, sink, kOutputCap, bytes, done);
  KELVARIN_FUZZ_CHECK(done.load());
  KELVARIN_FUZZ_CHECK(bytes.load() == sink.out.size() && sink.out.size() <= kOutputCap);
  Decoded d;
  d.capped = !s && s.error() == transport::errors::ResponseTooLarge;
  d.ok = s.has_value();
  d.out = std::move(sink.out);
  return d;
}

// Small, odd-sized reads from a body split into small pieces.
Decoded viaSmallReads(std::string_view body, ContentEncoding encoding, unsigned step) {
  static constexpr std::array<size_t, 3> kReads = {1, 777, 65536};
  SplitSource source(body, step);
  DecodingReader reader(source, encoding, std::span<char>(decompressBuffer()).first(decompressBufferLen(encoding)));
  std::vector<char> chunk(kReads.back());
  Decoded d;
  for (size_t i = 0;; ++i) {
    if (d.out.size() > kOutputCap) {
      d.capped = true;
      return d;
    }
    auto n = reader.read(std::span<char>(chunk).first(kReads[i % kReads.size()]));
    if (!n) return d;
    KELVARIN_FUZZ_CHECK(*n <= kReads[i % kReads.size()]);
    if (*n == 0) {
      d.ok = true;
      return d;
    }
    d.out.append(chunk.data(), *n);
  }
}

// libzstd also reads the frames of its pre-1.0 formats (magic 0xFD2FB51E..0xFD2FB527), but only
// when their first four bytes arrive together: whether such a body decodes depends on how it
// was split. No HTTP server sends them, so those bodies are left out of the comparison.
bool mayHoldLegacyZstdFrame(std::string_view body) {
  for (size_t at = body.find("\xB5\x2F\xFD"); at != std::string_view::npos; at = body.find("\xB5\x2F\xFD", at + 1)) {
    if (at > 0 && static_cast<uint8_t>(body[at - 1]) >= 0x1E && static_cast<uint8_t>(body[at - 1]) <= 0x27) return true;
  }
  return false;
}

ContentEncoding encodingFor(uint8_t selector) {
  switch (selector) {
    case 'i': return ContentEncoding::identity;
    case 'g': return ContentEncoding::gzip;
    case 'd': return ContentEncoding::deflate;
    case 'z': return ContentEncoding::zstd;
    case 'c': return ContentEncoding::compress;
    default: break;
  }
  constexpr std::array<ContentEncoding, 5> kAll = {ContentEncoding::identity, ContentEncoding::gzip,
                                                   ContentEncoding::deflate, ContentEncoding::zstd,
                                                   ContentEncoding::compress};
  return kAll[selector % kAll.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const ContentEncoding encoding = encodingFor(data[0]);
  const unsigned step = data[1] % 8 + 1;
  std::string_view body = fuzz::text(data + 2, size - 2);

  Decoded whole = viaBodyTask(body, encoding);
  Decoded pieces = viaSmallReads(body, encoding, step);
  if (encoding == ContentEncoding::compress) {
    KELVARIN_FUZZ_CHECK(!whole.ok && !pieces.ok && whole.out.empty() && pieces.out.empty());
    return 0;
  }
  if (encoding == ContentEncoding::identity) KELVARIN_FUZZ_CHECK(whole.ok && whole.out == body);
  if (body.empty()) KELVARIN_FUZZ_CHECK(whole.ok && whole.out.empty());

  if (encoding == ContentEncoding::zstd && mayHoldLegacyZstdFrame(body)) return 0;
  if (whole.capped || pieces.capped) {
    // Past the cap only the common part is compared: one run may stop before reaching a fault.
    const size_t common = std::min(whole.out.size(), pieces.out.size());
    KELVARIN_FUZZ_CHECK(whole.out.compare(0, common, pieces.out, 0, common) == 0);
    return 0;
  }
  KELVARIN_FUZZ_CHECK(whole.ok == pieces.ok);
  if (whole.ok) KELVARIN_FUZZ_CHECK(whole.out == pieces.out);
  return 0;
}
