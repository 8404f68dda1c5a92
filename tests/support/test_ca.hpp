// A certificate authority made at run time with OpenSSL, for TLS loopback tests: a self-signed
// root and leaf certificates for the names a test asks for. trustInThisProcess() points OpenSSL's
// default bundle (SSL_CERT_FILE, SSL_CERT_DIR) at this root alone.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvarin::testing {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A leaf certificate and its key, PEM encoded.
struct LeafCert {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "kelvarin test root");
  ~TestCa();

  // A leaf for `dns_names` and `ip_addresses` (subjectAltName), signed by this root.
  LeafCert issue(const std::vector<std::string>& dns_names,
                 const std::vector<std::string>& ip_addresses) const;
  // The usual server leaf: "localhost" and 127.0.0.1.
  LeafCert issueLocalhost() const { return issue({"localhost"}, {"127.0.0.1"}); }

  std::string rootPem() const;
  // SHA-256 over the root's SubjectPublicKeyInfo DER (what a distrust list names).
  std::array<uint8_t, 32> spkiSha256() const;

  // Writes the root to a PEM file of its own (removed with the CA) and returns its path.
  const std::string& pemPath() const { return pem_path_; }
  // Sets SSL_CERT_FILE to pemPath() and SSL_CERT_DIR to an empty directory of the CA's own.
  void trustInThisProcess() const;

 private:
  KeyPtr key_;
  X509Ptr root_;
  std::string dir_;
  std::string pem_path_;
  std::string empty_dir_;
};

// One root per test process: making a key pair is slow, and every server of the process can
// share it.
inline TestCa& sharedCa() {
  static TestCa root;
  return root;
}

}  // namespace kelvarin::testing
