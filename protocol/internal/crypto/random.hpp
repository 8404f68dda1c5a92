// The cryptographically secure random source (OpenSSL's DRBG, seeded by the kernel); safe to
// use from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace kelvarin::crypto {

// Fills `out`. A source that cannot deliver ends the process: a state, verifier or key made of
// anything but fresh random bytes would be worse than stopping.
void fillRandom(std::span<uint8_t> out);

}  // namespace kelvarin::crypto
