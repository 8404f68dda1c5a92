/*
 * Creates a P-256 root certificate and signs server leaves with it through OpenSSL. The
 * constructor signs the root and writes it as PEM into a fresh temporary directory, which the
 * destructor removes. Leaves are returned as PEM text with a key of their own, so they stay usable
 * after the CA is gone. The trust settings, by contrast, name paths in that directory and are
 * useful only while the CA object lives. Steps that go through check() report failure as
 * std::runtime_error.
 */
#include "tests/support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kelvarin::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr makeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// `value` uses OpenSSL's configuration syntax, where a leading "critical," sets the critical flag.
// The context carries both certificates because key identifiers are computed from them: "hash"
// from the subject's key, "keyid" from the issuer's identifier.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // The certificate takes a copy, placed last by -1, so the extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate with no issuer; the caller sets the issuer, adds the extensions
// and signs last.
X509Ptr makeCert(EVP_PKEY* subject_key, const std::string& common_name, long serial) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, which tolerates small clock differences, until seven days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

std::string toPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string keyToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) : key_(makeKey()) {
  root_ = makeCert(key_.get(), common_name, 1);
  X509_set_issuer_name(root_.get(), X509_get_subject_name(root_.get()));
  addExtension(root_.get(), root_.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(root_.get(), root_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Leaves copy this identifier through "keyid:always", so the root must carry it before issue()
  // runs.
  addExtension(root_.get(), root_.get(), NID_subject_key_identifier, "hash");
  // The signature covers the extensions, so nothing may be added after this.
  check(X509_sign(root_.get(), key_.get(), EVP_sha256()) > 0, "root signature");

  char pattern[] = "/tmp/kelvarin-ca-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why the pattern is a writable array.
  check(mkdtemp(pattern) != nullptr, "temporary directory");
  dir_ = pattern;
  pem_path_ = dir_ + "/root.pem";
  empty_dir_ = dir_ + "/empty";
  std::filesystem::create_directory(empty_dir_);
  std::ofstream(pem_path_) << rootPem();
}

TestCa::~TestCa() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

LeafCert TestCa::issue(const std::vector<std::string>& dns_names,
                       const std::vector<std::string>& ip_addresses) const {
  // Shared by the CAs of the process and atomic, so serials do not repeat across threads; the
  // first leaf gets 101.
  static std::atomic<long> serial{100};
  KeyPtr leaf_key = makeKey();
  std::string cn = dns_names.empty() ? (ip_addresses.empty() ? "leaf" : ip_addresses[0]) : dns_names[0];
  X509Ptr cert = makeCert(leaf_key.get(), cn, ++serial);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(root_.get()));
  std::string san;
  for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) addExtension(cert.get(), root_.get(), NID_subject_alt_name, san);
  addExtension(cert.get(), root_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), root_.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), root_.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), key_.get(), EVP_sha256()) > 0, "leaf signature");
  return {toPem(cert.get()), keyToPem(leaf_key.get())};
}

std::string TestCa::rootPem() const { return toPem(root_.get()); }

std::array<uint8_t, 32> TestCa::spkiSha256() const {
  unsigned char* der = nullptr;
  // A null `der` makes OpenSSL allocate the buffer, which is then released with OPENSSL_free.
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(root_.get()), &der);
  check(len > 0, "public key encoding");
  std::array<uint8_t, 32> digest{};
  SHA256(der, static_cast<size_t>(len), digest.data());
  OPENSSL_free(der);
  return digest;
}

void TestCa::trustInThisProcess() const {
  setenv("SSL_CERT_FILE", pem_path_.c_str(), 1);
  // The empty directory replaces the default one, which could otherwise add the system's roots.
  setenv("SSL_CERT_DIR", empty_dir_.c_str(), 1);
}

}  // namespace kelvarin::testing
