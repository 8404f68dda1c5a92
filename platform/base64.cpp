#include "platform/base64.hpp"

#include <array>

namespace kelvarin::base64 {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> reverse(std::string_view alphabet) {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr auto kStandardReverse = reverse(kStandard);
constexpr auto kUrlReverse = reverse(kUrl);

std::string encodeWith(std::span<const uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

// Decodes `digits` characters (no padding among them) into `out`, which has room for exactly
// digits * 6 / 8 bytes. Leftover bits must be zero, so every byte string has one encoding.
Status decodeDigits(std::string_view digits, const std::array<uint8_t, 256>& table, char* out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (char c : digits) {
    uint8_t v = table[static_cast<uint8_t>(c)];
    if (v == kInvalid) return c == '=' ? errors::InvalidPadding : errors::InvalidCharacter;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return errors::InvalidPadding;
  return {};
}

template <class Out>
Status decodeStandardInto(std::string_view text, Out& out) {
  auto size = decodedSize(text);
  if (!size) return errors::InvalidPadding;
  size_t pad = text.size() - (text.find_last_not_of('=') + 1);
  if (text.empty()) pad = 0;
  if (pad > 2) return errors::InvalidPadding;
  std::string_view digits = text.substr(0, text.size() - pad);
  out.resize(*size);
  return decodeDigits(digits, kStandardReverse, out.data());
}

template <class Out>
Status decodeUrlInto(std::string_view text, Out& out) {
  auto size = decodedSizeUrl(text);
  if (!size) return errors::InvalidPadding;
  out.resize(*size);
  return decodeDigits(text, kUrlReverse, out.data());
}

}  // namespace

std::string encode(std::span<const uint8_t> bytes) { return encodeWith(bytes, kStandard, true); }
std::string encodeUrl(std::span<const uint8_t> bytes) { return encodeWith(bytes, kUrl, false); }

std::optional<size_t> decodedSize(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t size = text.size() / 4 * 3;
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  return size;
}

std::optional<size_t> decodedSizeUrl(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  return text.size() * 6 / 8;
}

Status decode(std::string_view text, std::string& out) { return decodeStandardInto(text, out); }
Status decodeUrl(std::string_view text, std::string& out) { return decodeUrlInto(text, out); }
Status decode(std::string_view text, Secret& out) { return decodeStandardInto(text, out); }
Status decodeUrl(std::string_view text, Secret& out) { return decodeUrlInto(text, out); }

}  // namespace kelvarin::base64
