// Where a response body is collected. Bodies carry tokens (session, token and PAR answers), so
// every buffer the body outgrows is zeroed before it is freed, and the first reservation trusts
// the peer's Content-Length only up to a small bound.
#pragma once

#include "transport/decoder.hpp"
#include "transport/http_request.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::transport {

class ZeroingSink : public BodySink {
 public:
  // Reserved at the start: the announced length up to this, else the unknown-length reserve.
  // Larger bodies regrow the buffer a few times; a lying Content-Length costs no more.
  static constexpr std::size_t kAnnouncedReserve = std::size_t{1} << 20;
  static constexpr std::size_t kUnknownReserve = 8192;

  // Appends to `out`. `announced` (the Content-Length of an identity body) caps each growth, so
  // that an honest body ends in a buffer of exactly its size; `limit` caps every reservation.
  ZeroingSink(std::string& out, std::optional<std::size_t> announced, std::optional<std::size_t> limit);

  Status write(std::string_view bytes) override;

 private:
  void grow(std::size_t needed);

  std::string& out_;
  std::optional<std::size_t> limit_;
  std::optional<std::size_t> ceiling_;
  std::size_t first_reserve_ = 0;
};

// The Content-Length of an identity body, as the peer announced it.
std::optional<std::size_t> announcedLength(const HttpRequest& request);

// The collected bytes in an allocation of exactly their size; `collected` is zeroed and emptied.
std::string exactBody(std::string& collected);

}  // namespace kelvarin::transport
