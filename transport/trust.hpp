// Trusted roots: the system CA bundle loaded into a store, and the distrust list that removes
// roots from it by the SHA-256 of their SubjectPublicKeyInfo.
#pragma once

#include "platform/error.hpp"

#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvarin::trust {

using Digest = std::array<uint8_t, 32>;

// The roots no client of this system trusts, in this order.
extern const std::array<Digest, 12> kDistrusted;

// SHA-256 over the DER of the certificate's SubjectPublicKeyInfo, tag and length included.
std::optional<Digest> spkiDigest(X509* cert);

// The system's roots, parsed once per process and shared read-only: every client's store holds
// the same certificate objects, so a fresh client costs no parsing. They are read again when
// SSL_CERT_FILE or SSL_CERT_DIR name other places, or when a file or directory read before
// changed its size or modification time (or appeared or went).
class SystemRoots {
 public:
  // The roots of OpenSSL's default bundle file and every certificate file in its default
  // directories; CertificateBundleLoadFailure when no root loads.
  static Result<std::shared_ptr<const SystemRoots>> current();

  ~SystemRoots();
  SystemRoots(const SystemRoots&) = delete;
  SystemRoots& operator=(const SystemRoots&) = delete;

  // Adds every root to `store` (references to the shared objects; nothing is parsed).
  void addTo(X509_STORE* store) const;
  size_t size() const { return roots_.size(); }
  // The public-key digest of one of these roots, hashed when they were read; null for any other
  // certificate.
  const std::optional<Digest>* digestOf(X509* cert) const;

 private:
  struct FileStamp;
  SystemRoots();
  static Result<std::shared_ptr<const SystemRoots>> read(std::string file, std::string dirs);
  bool unchanged(const char* file, const char* dirs) const;

  std::vector<X509*> roots_;
  std::unordered_map<X509*, std::optional<Digest>> digests_;
  std::string file_, dirs_;  // where they were read from
  std::vector<FileStamp> stamps_;
};

// Adds the current system roots to `store`. CertificateBundleLoadFailure when no root loads.
Status loadSystemRoots(X509_STORE* store);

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
  // Digests of shared roots come from `roots`, which this keeps alive.
  void share(std::shared_ptr<const SystemRoots> roots) { shared_ = std::move(roots); }

 private:
  std::shared_ptr<const SystemRoots> shared_;
  std::unordered_map<X509*, std::optional<Digest>> digests_;
};

// Removes from `store` every root whose public-key digest is listed; returns how many went.
// A root whose public key cannot be encoded again stays (it was parsed when it was loaded).
size_t distrust(X509_STORE* store, std::span<const Digest> list = kDistrusted, DigestCache* cache = nullptr);

}  // namespace kelvarin::trust
