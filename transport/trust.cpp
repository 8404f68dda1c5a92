#include "transport/trust.hpp"

#include "transport/errors.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace kelvarin::trust {
namespace {

constexpr Digest fromHex(std::string_view hex) {
  Digest out{};
  auto nibble = [](char c) -> uint8_t {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

std::string realPath(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  return ec ? path.string() : real.string();
}

size_t rootCount(X509_STORE* store) {
  X509_STORE_lock(store);
  size_t count = 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
  }
  X509_STORE_unlock(store);
  return count;
}

using CertificateId = std::array<unsigned char, SHA_DIGEST_LENGTH>;

std::optional<CertificateId> certificateId(X509* cert) {
  CertificateId id{};
  unsigned int len = 0;
  if (!cert || X509_digest(cert, EVP_sha1(), id.data(), &len) != 1) return std::nullopt;
  return id;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void addRootsOfText(X509_STORE* store, const std::string& text, std::set<CertificateId>& seen) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return;
  while (X509* cert = PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr)) {
    auto id = certificateId(cert);
    if (id && seen.insert(*id).second) X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
}

}  // namespace

const std::array<Digest, 12> kDistrusted = {
    fromHex("c619e4780ed8e0abeda24ad732567de4383a7ea941338f6d1a7d1b49ac792fe9"),
    fromHex("0a6c2b2ca5b364207954171987ac9d2178561569d8205457e77ca90c32ede282"),
    fromHex("bd153ed7b0434f6886b17bce8bbe84ed340c7132d702a8f4fa318f756ecbd6f3"),
    fromHex("8d417db2dd8bf5e3084d1e3f196d583849d81bdd4c00c70b9d39369e96b8c782"),
    fromHex("ebed6475c2c2d80fcb199f3fe8dd6e6b3ce60b77eb15d4e42c3dec0c6f5b5105"),
    fromHex("43bffa19d6ef651451f6841e019931e96f6f2eaeff28ab4b6f1ce4576de2717b"),
    fromHex("e0254c7fcdc265e2f0f8a428dabb75ab4ae039b4872d62f5ee57f0877d5a8a41"),
    fromHex("49dd353dc2b919a3770645117d0e60c16115e7d1bc259eefe734b00ea434fe5f"),
    fromHex("63ecefee431d49523bc1136c4e72d0206a477086caf606cd5cf025686c109cf8"),
    fromHex("5c0660a2b164910d8ff589c18e14552e9e0ec237dcefe2cb736d41a4811f81a0"),
    fromHex("ec4ffa1ad0ac88081314b7aaffef6a91f97cd57291bb5ba686c5415f5eb4f6b6"),
    fromHex("92c063d67e8f14db71d288e11266ffdaf69cbf115f7bab14f3bc2f68d25e0e30"),
};

Status loadSystemRoots(X509_STORE* store) {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  if (!file) file = X509_get_default_cert_file();
  const char* dirs = std::getenv(X509_get_default_cert_dir_env());
  if (!dirs) dirs = X509_get_default_cert_dir();

  // The directory usually repeats the bundle file's roots, under hashed links too. Each real file
  // is read once; one whose text the bundle already holds is not parsed again (parsing is most of
  // the cost), and a root already in the store is not added again (each addition re-sorts the
  // store's list).
  std::set<std::string> seen_files;
  std::set<CertificateId> seen_roots;
  std::string bundle;
  if (file && *file) {
    seen_files.insert(realPath(file));
    bundle = readFile(file);
    X509_STORE_load_file(store, file);
    X509_STORE_lock(store);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509* root = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      if (auto id = certificateId(root)) seen_roots.insert(*id);
    }
    X509_STORE_unlock(store);
  }
  std::string_view rest = dirs ? dirs : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::filesystem::path dir(std::string(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      if (!seen_files.insert(realPath(entry.path())).second) continue;
      std::string text = readFile(entry.path());
      if (text.empty() || bundle.find(text) != std::string::npos) continue;
      addRootsOfText(store, text, seen_roots);
    }
  }
  // Unreadable files leave errors behind that a later handshake would misreport.
  ERR_clear_error();
  if (rootCount(store) == 0) return transport::errors::CertificateBundleLoadFailure;
  return {};
}

std::optional<Digest> spkiDigest(X509* cert) {
  unsigned char* der = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (len <= 0) return std::nullopt;
  Digest digest{};
  SHA256(der, static_cast<size_t>(len), digest.data());
  OPENSSL_free(der);
  return digest;
}

DigestCache::~DigestCache() {
  for (auto& [cert, digest] : digests_) X509_free(cert);
}

std::optional<Digest> DigestCache::of(X509* cert) {
  if (auto it = digests_.find(cert); it != digests_.end()) return it->second;
  auto digest = spkiDigest(cert);
  if (X509_up_ref(cert) == 1) digests_.emplace(cert, digest);
  return digest;
}

size_t distrust(X509_STORE* store, std::span<const Digest> list, DigestCache* cache) {
  size_t removed = 0;
  X509_STORE_lock(store);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = sk_X509_OBJECT_num(objects) - 1; i >= 0; --i) {
    X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
    if (X509_OBJECT_get_type(object) != X509_LU_X509) continue;
    X509* root = X509_OBJECT_get0_X509(object);
    auto digest = cache ? cache->of(root) : spkiDigest(root);
    if (!digest || std::find(list.begin(), list.end(), *digest) == list.end()) continue;
    // OpenSSL offers no removal; the store's object stack stays sorted when an entry is deleted.
    sk_X509_OBJECT_delete(objects, i);
    X509_OBJECT_free(object);
    ++removed;
  }
  X509_STORE_unlock(store);
  return removed;
}

}  // namespace kelvarin::trust
