/*
 * Collects the system's CA certificates into a process-wide, read-only set and copies references
 * to them into OpenSSL stores, from which roots with listed public keys can then be taken out.
 * SystemRoots::current() compares file stamps on each call and goes through read() only when they
 * differ, so the usual path costs a few stat calls. A store must be filled by loadSystemRoots() or
 * addTo() before distrust() runs, since distrust() acts only on what the store holds at that
 * moment. Digests computed by read() are reused by DigestCache, which hashes just the certificates
 * it finds nowhere else.
 */
#include "transport/trust.hpp"

#include "transport/errors.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace kelvarin::trust {
namespace {

// Expects 64 lower-case hex digits. Each pair gives one byte: "c6" becomes 12 << 4 | 6 = 198.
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

// A path that cannot be resolved is returned as given, so it still works as a key for spotting
// repeated files.
std::string realPath(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  return ec ? path.string() : real.string();
}

using CertificateId = std::array<unsigned char, SHA_DIGEST_LENGTH>;

std::optional<CertificateId> certificateId(X509* cert) {
  CertificateId id{};
  unsigned int len = 0;
  if (!cert || X509_digest(cert, EVP_sha1(), id.data(), &len) != 1) return std::nullopt;
  return id;
}

// A file that cannot be opened reads as an empty string, which read() treats as holding no roots.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// Every certificate of a PEM text not seen before, in order.
void parseRoots(const std::string& text, std::set<CertificateId>& seen, std::vector<X509*>& out) {
  // The BIO reads straight from the text without copying it, so the text must outlive the loop.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return;
  while (X509* read = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)) {
    std::unique_ptr<X509, X509Free> cert(read);
    auto id = certificateId(cert.get());
    if (!id || !seen.insert(*id).second) continue;
    // Pushed before the release: if the vector throws while growing, the unique_ptr still owns the
    // certificate and frees it.
    out.push_back(cert.get());
    cert.release();
  }
}

// The process's roots. Never destroyed: a request may still run while the process exits.
struct RootsCache {
  std::mutex mutex;       // guards roots
  std::mutex read_mutex;  // one reading at a time
  std::shared_ptr<const SystemRoots> roots;
};
RootsCache& rootsCache() {
  static auto* cache = new RootsCache();
  return *cache;
}

}  // namespace

// Matching is by public key, so an entry covers every certificate that carries the key, whatever
// its name, serial number or validity.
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

// What a path looked like when it was read. A missing path keeps zero size and time, so it
// compares equal for as long as it stays missing.
struct SystemRoots::FileStamp {
  std::string path;
  bool exists = false;
  off_t size = 0;
  timespec mtime{};

  static FileStamp of(std::string path) {
    FileStamp stamp{std::move(path)};
    struct stat st {};
    if (::stat(stamp.path.c_str(), &st) == 0) {
      stamp.exists = true;
      stamp.size = st.st_size;
      stamp.mtime = st.st_mtim;
    }
    return stamp;
  }
  bool unchanged() const {
    FileStamp now = of(path);
    return now.exists == exists && now.size == size && now.mtime.tv_sec == mtime.tv_sec &&
           now.mtime.tv_nsec == mtime.tv_nsec;
  }
};

SystemRoots::SystemRoots() = default;

SystemRoots::~SystemRoots() {
  for (X509* root : roots_) X509_free(root);
}

Result<std::shared_ptr<const SystemRoots>> SystemRoots::current() {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  if (!file) file = X509_get_default_cert_file();
  const char* dirs = std::getenv(X509_get_default_cert_dir_env());
  if (!dirs) dirs = X509_get_default_cert_dir();
  RootsCache& cache = rootsCache();
  auto cached = [&cache] {
    std::lock_guard lock(cache.mutex);
    return cache.roots;
  };
  // The files are looked at without a lock: clients that start together do not queue here.
  if (auto roots = cached(); roots && roots->unchanged(file, dirs)) return roots;
  std::lock_guard reading(cache.read_mutex);
  // Checked again under the reading lock: a thread that waited here usually finds the roots the
  // previous holder has just stored, and need not parse them a second time.
  if (auto roots = cached(); roots && roots->unchanged(file, dirs)) return roots;
  auto roots = read(file ? file : "", dirs ? dirs : "");
  // A failed read leaves the cached roots as they were, and the next call tries again.
  if (!roots) return roots.error();
  // Taken only for the swap, so parsing never blocks threads that just fetch the cached pointer.
  // Holders of the earlier set keep it alive through their own shared_ptr.
  std::lock_guard lock(cache.mutex);
  cache.roots = *roots;
  return *roots;
}

bool SystemRoots::unchanged(const char* file, const char* dirs) const {
  if (file_ != (file ? file : "") || dirs_ != (dirs ? dirs : "")) return false;
  return std::all_of(stamps_.begin(), stamps_.end(), [](const FileStamp& s) { return s.unchanged(); });
}

Result<std::shared_ptr<const SystemRoots>> SystemRoots::read(std::string file, std::string dirs) {
  std::shared_ptr<SystemRoots> roots(new SystemRoots());
  roots->file_ = file;
  roots->dirs_ = dirs;
  // The directory usually repeats the bundle file's roots, under hashed links too. Each real file
  // is read once, one whose text the bundle already holds is not parsed again (parsing is most of
  // the cost), and a root is kept once.
  std::set<std::string> seen_files;
  std::set<CertificateId> seen_roots;
  std::string bundle;
  if (!file.empty()) {
    seen_files.insert(realPath(file));
    // Stamped before the content is read: a change during the read leaves an older stamp behind,
    // so the next unchanged() fails and the file is read again.
    roots->stamps_.push_back(FileStamp::of(file));
    bundle = readFile(file);
    parseRoots(bundle, seen_roots, roots->roots_);
  }
  std::string_view rest = dirs;
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::filesystem::path dir(std::string(rest.substr(0, colon)));
    // "/a:/b" gives "/a" and leaves "/b"; the next round finds no colon, takes "/b" whole and
    // empties the rest, which ends the loop.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // A directory's time changes when a file in it is added, removed or renamed.
    roots->stamps_.push_back(FileStamp::of(dir.string()));
    // With an error code, a directory that cannot be opened yields no entries instead of throwing.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      std::string real = realPath(entry.path());
      // Two links to one file resolve to the same path, so the second is skipped here, as is a
      // link to the bundle itself.
      if (!seen_files.insert(real).second) continue;
      roots->stamps_.push_back(FileStamp::of(real));
      std::string text = readFile(entry.path());
      if (text.empty() || bundle.find(text) != std::string::npos) continue;
      parseRoots(text, seen_roots, roots->roots_);
    }
  }
  // Unreadable files leave errors behind that a later handshake would misreport.
  ERR_clear_error();
  if (roots->roots_.empty()) return transport::errors::CertificateBundleLoadFailure;
  roots->digests_.reserve(roots->roots_.size());
  // Hashed before the object is shared, so digestOf() can read the map from several threads
  // without a lock.
  for (X509* root : roots->roots_) roots->digests_.emplace(root, spkiDigest(root));
  return std::shared_ptr<const SystemRoots>(std::move(roots));
}

void SystemRoots::addTo(X509_STORE* store) const {
  // Adding one by one would sort the store's list again for every root.
  X509_STORE_lock(store);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (X509* root : roots_) {
    X509_OBJECT* object = X509_OBJECT_new();
    if (!object) break;
    // The object takes its own reference to the certificate, so the store may outlive this
    // SystemRoots. Once pushed, the object belongs to the stack; until then it must be freed here.
    if (X509_OBJECT_set1_X509(object, root) != 1 || sk_X509_OBJECT_push(objects, object) <= 0) {
      X509_OBJECT_free(object);
      break;
    }
  }
  sk_X509_OBJECT_sort(objects);
  X509_STORE_unlock(store);
}

// Looks up by address, not content. A null pointer means the certificate is not one of these
// roots; a pointer to an empty optional means it is, but its key could not be encoded.
const std::optional<Digest>* SystemRoots::digestOf(X509* cert) const {
  auto it = digests_.find(cert);
  return it == digests_.end() ? nullptr : &it->second;
}

Status loadSystemRoots(X509_STORE* store) {
  auto roots = SystemRoots::current();
  if (!roots) return roots.error();
  (*roots)->addTo(store);
  return {};
}

std::optional<Digest> spkiDigest(X509* cert) {
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free below.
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

// Asks the shared roots first, then its own map, and hashes last. The map changes without a lock,
// so concurrent calls on one cache need outside locking.
std::optional<Digest> DigestCache::of(X509* cert) {
  if (shared_) {
    if (const auto* digest = shared_->digestOf(cert)) return *digest;
  }
  if (auto it = digests_.find(cert); it != digests_.end()) return it->second;
  auto digest = spkiDigest(cert);
  // Remembered only if the reference was obtained, because the destructor frees one reference per
  // entry. Otherwise the digest is returned but not kept.
  if (X509_up_ref(cert) == 1) digests_.emplace(cert, digest);
  return digest;
}

size_t distrust(X509_STORE* store, std::span<const Digest> list, DigestCache* cache) {
  size_t removed = 0;
  X509_STORE_lock(store);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  // Walks from the end because a deletion shifts later entries down: after removing index 3, index
  // 2 is still the next one not yet looked at.
  for (int i = sk_X509_OBJECT_num(objects) - 1; i >= 0; --i) {
    X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
    // A store's stack can also hold CRLs, which have no certificate to hash.
    if (X509_OBJECT_get_type(object) != X509_LU_X509) continue;
    X509* root = X509_OBJECT_get0_X509(object);
    auto digest = cache ? cache->of(root) : spkiDigest(root);
    if (!digest || std::find(list.begin(), list.end(), *digest) == list.end()) continue;
    // OpenSSL offers no removal; the store's object stack stays sorted when an entry is deleted.
    sk_X509_OBJECT_delete(objects, i);
    // Deleting from the stack only unlinks the object; this drops it together with its reference
    // to the certificate.
    X509_OBJECT_free(object);
    ++removed;
  }
  X509_STORE_unlock(store);
  return removed;
}

}  // namespace kelvarin::trust
