// Streaming decoding of response bodies (gzip, deflate as zlib, zstd) through a caller-given
// decompression buffer, and the copy of a decoded body into a sink under a size limit.
#pragma once

#include "platform/error.hpp"
#include "transport/errors.hpp"

#include <zlib.h>
#include <zstd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kelvarin::transport {

enum class ContentEncoding { identity, compress, deflate, gzip, zstd };

// The Content-Encoding value of a head (absent or empty is identity), ASCII case-insensitively;
// anything else, or a list of several, is UnsupportedContentEncoding.
Result<ContentEncoding> contentEncodingFrom(std::optional<std::string_view> value);

// zstd 8 MiB (its largest accepted window), gzip and deflate 64 KiB, compress and identity 0.
std::size_t decompressBufferLen(ContentEncoding encoding);

// The raw (still encoded) bytes of a body as they come off the connection.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Up to out.size() bytes; 0 only at the end of the body.
  virtual Result<std::size_t> readSome(std::span<char> out) = 0;
};

// Where decoded bytes go.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// Reads a body decoded by its content encoding. Decoded bytes pass through the decompression
// buffer, raw ones through an 8192-byte transfer buffer.
class DecodingReader {
 public:
  static constexpr std::size_t kTransferBufferSize = 8192;

  // `buffer` must hold decompressBufferLen(encoding) bytes and outlive the reader.
  DecodingReader(BodySource& source, ContentEncoding encoding, std::span<char> buffer);
  ~DecodingReader();
  DecodingReader(const DecodingReader&) = delete;
  DecodingReader& operator=(const DecodingReader&) = delete;

  // Up to out.size() decoded bytes; 0 only at the end of the body.
  Result<std::size_t> read(std::span<char> out);
  // Raw bytes above `limit` fail with ResponseTooLarge, also those after the compressed stream
  // that are read only to be dropped.
  void limitRaw(std::optional<std::size_t> limit) { raw_limit_ = limit; }

 private:
  Result<std::size_t> readRaw(std::span<char> out);
  Status fillDecoded();
  Status decodeSome();
  Status drainRaw();

  BodySource& source_;
  ContentEncoding encoding_;
  std::span<char> buffer_;
  std::array<char, kTransferBufferSize> transfer_{};
  std::size_t raw_begin_ = 0, raw_end_ = 0;  // undecoded bytes in transfer_
  std::size_t out_begin_ = 0, out_end_ = 0;  // decoded bytes in buffer_ not yet handed out
  bool raw_ended_ = false;
  bool raw_seen_ = false;
  bool output_was_full_ = false;
  bool stream_ended_ = false;
  bool ready_ = false;
  z_stream zlib_{};
  ZSTD_DCtx* zstd_ = nullptr;
  std::size_t zstd_last_ = 0;  // 0 when the last frame was complete
  std::optional<std::size_t> raw_limit_;
  std::size_t raw_count_ = 0;
};

// The body task: copies the decoded body into `sink` in chunks of up to 64 KiB, adding each to
// `bytes` and failing with ResponseTooLarge before writing a chunk that would take the count
// above `limit` (a body of exactly the limit passes); the raw bytes count against the same limit.
// Sets `done` on every way out.
Status streamBody(DecodingReader& reader, BodySink& sink, std::optional<std::size_t> limit,
                  std::atomic<std::size_t>& bytes, std::atomic<bool>& done);

}  // namespace kelvarin::transport
