#include "transport/decoder.hpp"

#include "platform/ascii.hpp"
#include "platform/secret.hpp"
#include "transport/done_on_exit.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // custom allocation of the decoder's state
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelvarin::transport {

namespace {

constexpr std::size_t kZstdWindowBytes = 8 * 1024 * 1024;
constexpr int kZstdWindowLog = 23;  // 2^23 = kZstdWindowBytes
constexpr std::size_t kFlateBufferBytes = 64 * 1024;
constexpr std::size_t kCopyStep = 65536;

constexpr std::string_view kOptionalWhitespace = " \t";

std::string_view trimmed(std::string_view s) { return ascii::trim(s, kOptionalWhitespace); }

// The decoders' own state (zlib's window, zstd's literal and window buffers) holds decoded body
// bytes: each block carries its size in front so that it can be zeroed when freed.
constexpr std::size_t kSizeHeader = alignof(std::max_align_t);

void* allocZeroing(void*, std::size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kSizeHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  return raw + kSizeHeader;
}

void freeZeroing(void*, void* block) {
  if (block == nullptr) return;
  auto* raw = static_cast<unsigned char*>(block) - kSizeHeader;
  std::size_t size = 0;
  std::memcpy(&size, raw, sizeof size);
  secureZero(block, size);
  std::free(raw);
}

voidpf zlibAlloc(voidpf opaque, uInt items, uInt size) {
  return allocZeroing(opaque, static_cast<std::size_t>(items) * size);
}
void zlibFree(voidpf opaque, voidpf block) { freeZeroing(opaque, block); }

}  // namespace

Result<ContentEncoding> contentEncodingFrom(std::optional<std::string_view> value) {
  if (!value) return ContentEncoding::identity;
  std::string_view v = trimmed(*value);
  if (v.empty() || ascii::equalsIgnoreCase(v, "identity")) return ContentEncoding::identity;
  if (ascii::equalsIgnoreCase(v, "gzip") || ascii::equalsIgnoreCase(v, "x-gzip")) return ContentEncoding::gzip;
  if (ascii::equalsIgnoreCase(v, "deflate")) return ContentEncoding::deflate;
  if (ascii::equalsIgnoreCase(v, "zstd")) return ContentEncoding::zstd;
  if (ascii::equalsIgnoreCase(v, "compress") || ascii::equalsIgnoreCase(v, "x-compress")) return ContentEncoding::compress;
  return errors::UnsupportedContentEncoding;
}

std::size_t decompressBufferLen(ContentEncoding encoding) {
  switch (encoding) {
    case ContentEncoding::zstd: return kZstdWindowBytes;
    case ContentEncoding::gzip:
    case ContentEncoding::deflate: return kFlateBufferBytes;
    case ContentEncoding::compress:
    case ContentEncoding::identity: return 0;
  }
  return 0;
}

DecodingReader::DecodingReader(BodySource& source, ContentEncoding encoding, std::span<char> buffer)
    : source_(source), encoding_(encoding), buffer_(buffer) {
  switch (encoding_) {
    case ContentEncoding::gzip:
      zlib_.zalloc = zlibAlloc;
      zlib_.zfree = zlibFree;
      ready_ = inflateInit2(&zlib_, 16 + MAX_WBITS) == Z_OK;  // gzip wrapper only
      break;
    case ContentEncoding::deflate:
      zlib_.zalloc = zlibAlloc;
      zlib_.zfree = zlibFree;
      ready_ = inflateInit2(&zlib_, MAX_WBITS) == Z_OK;  // HTTP's deflate is the zlib format
      break;
    case ContentEncoding::zstd:
      zstd_ = ZSTD_createDCtx_advanced(ZSTD_customMem{allocZeroing, freeZeroing, nullptr});
      // Frames that need a larger window than the buffer are refused, not decoded with more memory.
      ready_ = zstd_ != nullptr && !ZSTD_isError(ZSTD_DCtx_setParameter(zstd_, ZSTD_d_windowLogMax, kZstdWindowLog));
      break;
    case ContentEncoding::identity: ready_ = true; break;
    case ContentEncoding::compress: ready_ = false; break;
  }
}

DecodingReader::~DecodingReader() {
  if (encoding_ == ContentEncoding::gzip || encoding_ == ContentEncoding::deflate) {
    if (ready_) inflateEnd(&zlib_);
  }
  if (zstd_) ZSTD_freeDCtx(zstd_);
  if (raw_seen_) zero(transfer_);  // an identity body never passes through it
}

Result<std::size_t> DecodingReader::read(std::span<char> out) {
  if (encoding_ == ContentEncoding::compress) return errors::UnsupportedContentEncoding;
  if (!ready_) return errors::OutOfMemory;
  if (out.empty()) return std::size_t{0};
  if (encoding_ == ContentEncoding::identity) {
    // Nothing to decode: straight from the connection into the caller's chunk.
    while (!raw_ended_) {
      auto n = readRaw(out);
      if (!n) return n.error();
      if (*n == 0) raw_ended_ = true;
      else return *n;
    }
    return std::size_t{0};
  }
  if (out_begin_ == out_end_) {
    if (auto s = fillDecoded(); !s) return s.error();
  }
  const std::size_t n = std::min(out.size(), out_end_ - out_begin_);
  std::memcpy(out.data(), buffer_.data() + out_begin_, n);
  out_begin_ += n;
  return n;
}

Result<std::size_t> DecodingReader::readRaw(std::span<char> out) {
  auto n = source_.readSome(out);
  if (!n) return n;
  raw_count_ += *n;
  if (raw_limit_ && raw_count_ > *raw_limit_) return errors::ResponseTooLarge;
  return n;
}

// Decodes until some output is pending or the stream has ended.
Status DecodingReader::fillDecoded() {
  out_begin_ = out_end_ = 0;
  while (out_end_ == 0 && !stream_ended_) {
    // A decoder that filled the whole buffer may hold more output without needing more input.
    if (raw_begin_ == raw_end_ && !output_was_full_) {
      if (raw_ended_) return errors::DecompressionFailure;  // cut off inside the stream
      auto n = readRaw(std::span<char>(transfer_));
      if (!n) return n.error();
      raw_begin_ = 0;
      raw_end_ = *n;
      if (*n == 0) {
        raw_ended_ = true;
        // An empty body (a HEAD answer, a 204) is empty whatever its encoding says; zstd frames
        // may also end cleanly between frames, zlib streams only at Z_STREAM_END.
        if (!raw_seen_ || (encoding_ == ContentEncoding::zstd && zstd_last_ == 0)) stream_ended_ = true;
        continue;
      }
      raw_seen_ = true;
    }
    if (auto s = decodeSome(); !s) return s;
  }
  if (stream_ended_ && out_end_ == 0) return drainRaw();
  return {};
}

// Reads what follows the compressed stream (usually only the chunked framing's end) so that the
// connection can be reused; those bytes are not part of the body.
Status DecodingReader::drainRaw() {
  while (!raw_ended_) {
    auto n = readRaw(std::span<char>(transfer_));
    if (!n) return n.error();
    if (*n == 0) raw_ended_ = true;
  }
  raw_begin_ = raw_end_ = 0;
  return {};
}

Status DecodingReader::decodeSome() {
  if (encoding_ == ContentEncoding::zstd) {
    ZSTD_inBuffer in{transfer_.data() + raw_begin_, raw_end_ - raw_begin_, 0};
    ZSTD_outBuffer outb{buffer_.data(), buffer_.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(zstd_, &outb, &in);
    if (ZSTD_isError(ret)) return errors::DecompressionFailure;
    // A call that only asked for more output must not turn a finished frame into an open one.
    if (in.pos > 0 || outb.pos > 0) zstd_last_ = ret;
    raw_begin_ += in.pos;
    out_end_ = outb.pos;
    output_was_full_ = outb.pos == outb.size;
    return {};
  }
  zlib_.next_in = reinterpret_cast<Bytef*>(transfer_.data() + raw_begin_);
  zlib_.avail_in = static_cast<uInt>(raw_end_ - raw_begin_);
  zlib_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
  zlib_.avail_out = static_cast<uInt>(buffer_.size());
  const int ret = inflate(&zlib_, Z_NO_FLUSH);
  if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) return errors::DecompressionFailure;
  raw_begin_ = raw_end_ - zlib_.avail_in;
  out_end_ = buffer_.size() - zlib_.avail_out;
  output_was_full_ = zlib_.avail_out == 0;
  if (ret == Z_STREAM_END) stream_ended_ = true;  // bytes after the stream are not body
  return {};
}

Status streamBody(DecodingReader& reader, BodySink& sink, std::optional<std::size_t> limit,
                  std::atomic<std::size_t>& bytes, std::atomic<bool>& done) {
  transport::DoneOnExit on_exit{&done};
  reader.limitRaw(limit);
  std::array<char, kCopyStep> chunk;
  // Only the part of the chunk that ever held body bytes is zeroed: a small body costs little.
  std::span<char> used(chunk.data(), 0);
  ZeroOnExit wipe{used};
  std::size_t counted = 0;
  for (;;) {
    auto n = reader.read(std::span<char>(chunk));
    if (n && *n > used.size()) used = std::span<char>(chunk.data(), *n);
    if (!n) return n.error();
    if (*n == 0) return {};
    if (limit && *n > *limit - counted) return errors::ResponseTooLarge;
    if (auto s = sink.write(std::string_view(chunk.data(), *n)); !s) return s;
    counted += *n;
    bytes.fetch_add(*n, std::memory_order_release);
  }
}

}  // namespace kelvarin::transport
