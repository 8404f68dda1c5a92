#include "transport/zeroing_sink.hpp"

#include "platform/secret.hpp"

#include <algorithm>
#include <new>

namespace kelvarin::transport {

namespace {
// Each growth at least doubles the buffer; below the announced length it may quadruple.
constexpr std::size_t kGrowth = 2;
constexpr std::size_t kGrowthTowardsAnnounced = 4;
}  // namespace

ZeroingSink::ZeroingSink(std::string& out, std::optional<std::size_t> announced, std::optional<std::size_t> limit)
    : out_(out), limit_(limit) {
  if (announced && (!limit || *announced <= *limit)) ceiling_ = announced;
  first_reserve_ = ceiling_ ? std::min(*ceiling_, kAnnouncedReserve) : kUnknownReserve;
  if (limit) first_reserve_ = std::min(first_reserve_, *limit);
}

Status ZeroingSink::write(std::string_view bytes) {
  try {
    // Reserved with the first bytes, so that running out of memory is a write's error.
    if (first_reserve_ > out_.capacity()) grow(first_reserve_);
    first_reserve_ = 0;
    if (bytes.size() > out_.capacity() - out_.size()) grow(out_.size() + bytes.size());
    out_.append(bytes);
  } catch (const std::bad_alloc&) {
    return errors::OutOfMemory;
  }
  return {};
}

// Never by realloc or std::string's own growth: both free the old buffer as it is.
void ZeroingSink::grow(std::size_t needed) {
  std::size_t capacity = std::max(needed, out_.capacity() * (ceiling_ ? kGrowthTowardsAnnounced : kGrowth));
  if (ceiling_ && needed <= *ceiling_) capacity = std::min(capacity, *ceiling_);
  if (limit_ && needed <= *limit_) capacity = std::min(capacity, *limit_);
  std::string fresh;
  fresh.reserve(capacity);
  fresh.append(out_);
  zero(out_);
  out_ = std::move(fresh);
}

std::optional<std::size_t> announcedLength(const HttpRequest& request) {
  // A decoded body's size has nothing to do with its Content-Length.
  if (!request.contentEncoding().empty()) return std::nullopt;
  return request.contentLength();
}

std::string exactBody(std::string& collected) {
  if (collected.capacity() == collected.size()) return std::move(collected);
  std::string exact(collected);
  zero(collected);
  return exact;
}

}  // namespace kelvarin::transport
