// Trusted roots: the system CA bundle loaded into a store, and the distrust list that removes
// roots from it by the SHA-256 of their SubjectPublicKeyInfo.
#pragma once

#include "platform/error.hpp"

#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

namespace kelvarin::trust {

using Digest = std::array<uint8_t, 32>;

// The roots no client of this system trusts, in this order.
extern const std::array<Digest, 12> kDistrusted;

// Loads OpenSSL's default bundle file and every certificate file in its default directories
// (both honour SSL_CERT_FILE and SSL_CERT_DIR). CertificateBundleLoadFailure when no root loads.
Status loadSystemRoots(X509_STORE* store);

// SHA-256 over the DER of the certificate's SubjectPublicKeyInfo, tag and length included.
std::optional<Digest> spkiDigest(X509* cert);

// The public-key digests of roots already hashed: the pass before every TLS set-up then compares
// instead of hashing each of a system bundle's roots again (over 100 us per request). Holds a
// reference to every root it knows, so that no other certificate can take a known root's address.
class DigestCache {
 public:
  DigestCache() = default;
  ~DigestCache();
  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

  std::optional<Digest> of(X509* cert);

 private:
  std::unordered_map<X509*, std::optional<Digest>> digests_;
};

// Removes from `store` every root whose public-key digest is listed; returns how many went.
// A root whose public key cannot be encoded again stays (it was parsed when it was loaded).
size_t distrust(X509_STORE* store, std::span<const Digest> list = kDistrusted, DigestCache* cache = nullptr);

}  // namespace kelvarin::trust
