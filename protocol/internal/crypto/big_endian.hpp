// 256-bit unsigned numbers as 32 big-endian bytes: the form of secrets, nonces, digests and the
// halves of a signature. The operations visit every byte, so their time does not depend on where
// two secret numbers first differ.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvarin::crypto {

using Bytes32 = std::array<uint8_t, 32>;

// a - b modulo 2^256, with the borrow out of the top byte (1 when b > a).
constexpr Bytes32 subtract(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b,
                           unsigned* borrow_out = nullptr) {
  Bytes32 out{};
  unsigned borrow = 0;
  for (size_t i = 32; i-- > 0;) {
    unsigned diff = unsigned{a[i]} - unsigned{b[i]} - borrow;
    out[i] = static_cast<uint8_t>(diff);
    borrow = (diff >> 8) & 1;
  }
  if (borrow_out) *borrow_out = borrow;
  return out;
}

// a > b exactly when b - a borrows.
constexpr bool greaterThan(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b) {
  unsigned borrow = 0;
  subtract(b, a, &borrow);
  return borrow != 0;
}

constexpr bool isZero(std::span<const uint8_t, 32> a) {
  uint8_t any = 0;
  for (uint8_t byte : a) any |= byte;
  return any == 0;
}

constexpr Bytes32 shiftRightOne(std::span<const uint8_t, 32> a) {
  Bytes32 out{};
  uint8_t carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    out[i] = static_cast<uint8_t>((a[i] >> 1) | carry);
    carry = static_cast<uint8_t>(a[i] << 7);
  }
  return out;
}

// For constants written as 64 hex digits; anything else is a compile-time error where it is
// used in a constant expression.
constexpr Bytes32 fromHex(std::string_view hex) {
  auto digit = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    throw "not a hex digit";
  };
  if (hex.size() != 64) throw "not 64 hex digits";
  Bytes32 out{};
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  return out;
}

}  // namespace kelvarin::crypto
