// Strict base64 codecs: the standard alphabet with "=" padding, and the URL-safe alphabet without
// padding. Anything else (white space, padding out of place, stray bits) is refused.
#pragma once

#include "platform/error.hpp"
#include "platform/secret.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::base64 {

namespace errors {
inline constexpr Error InvalidCharacter{"InvalidCharacter"};
inline constexpr Error InvalidPadding{"InvalidPadding"};
}  // namespace errors

std::string encode(std::span<const uint8_t> bytes);
std::string encodeUrl(std::span<const uint8_t> bytes);
inline std::string encode(std::string_view text) {
  return encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}
inline std::string encodeUrl(std::string_view text) {
  return encodeUrl({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// The decoded size of a padded standard text, or nothing when its length is not a multiple of
// four; lets callers check a size before allocating.
std::optional<size_t> decodedSize(std::string_view text);
std::optional<size_t> decodedSizeUrl(std::string_view text);

// Decoding writes into `out` (resized to exactly the decoded size).
Status decode(std::string_view text, std::string& out);
Status decodeUrl(std::string_view text, std::string& out);
Status decode(std::string_view text, Secret& out);
Status decodeUrl(std::string_view text, Secret& out);

}  // namespace kelvarin::base64
