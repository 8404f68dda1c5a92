// Loading roots from the bundle file and directory, and the distrust list that removes roots by
// the digest of their public-key info.
#include "transport/errors.hpp"
#include "transport/trust.hpp"
#include "tests/support/test_ca.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kelvarin::trust {
namespace {

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

size_t roots(X509_STORE* store) { return static_cast<size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))); }

// A throw-away folder with SSL_CERT_FILE and SSL_CERT_DIR pointed into it.
class Bundle {
 public:
  // The environment is process-wide, so the Bundle made last decides where roots are looked up.
  // bundle.pem does not exist until file() is called.
  Bundle() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kelvarin-trust-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::filesystem::create_directory(dir_ / "certs");
    setenv("SSL_CERT_FILE", (dir_ / "bundle.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (dir_ / "certs").c_str(), 1);
  }
  ~Bundle() { std::filesystem::remove_all(dir_); }
  // Opening truncates, so a second call replaces the bundle instead of adding to it. The temporary
  // stream closes at the end of the statement, so the text is written out before the next load.
  void file(const std::string& pem) { std::ofstream(dir_ / "bundle.pem") << pem; }
  void inDir(const std::string& name, const std::string& pem) { std::ofstream(dir_ / "certs" / name) << pem; }

 private:
  std::filesystem::path dir_;
};

TEST(LoadSystemRoots, ReadsTheBundleFileAndTheDirectoryOnce) {
  testing::TestCa a("root a"), b("root b");
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> dir;
    size_t expected;
  };
  // `expected` counts distinct roots, not PEM blocks: "directory repeating the file" supplies a, a
  // and b, and the store must end up with 2.
  const Case cases[] = {
      {"file", a.rootPem() + b.rootPem(), {}, 2},
      {"directory", "", {a.rootPem(), b.rootPem()}, 2},
      {"directory repeating the file", a.rootPem(), {a.rootPem(), b.rootPem()}, 2},
      {"one root in two files", "", {a.rootPem(), a.rootPem()}, 1},
      {"unreadable files beside a root", "", {"not a certificate", a.rootPem()}, 1},
  };
  for (const auto& c : cases) {
    Bundle bundle;
    // With no file text SSL_CERT_FILE names a missing path, and the load must still succeed from
    // the directory alone.
    if (!c.file.empty()) bundle.file(c.file);
    for (size_t i = 0; i < c.dir.size(); ++i) bundle.inDir("c" + std::to_string(i) + ".pem", c.dir[i]);
    Store store(X509_STORE_new());
    ASSERT_TRUE(loadSystemRoots(store.get())) << c.name;
    EXPECT_EQ(roots(store.get()), c.expected) << c.name;
  }
}

TEST(LoadSystemRoots, NoRootAtAllIsALoadFailure) {
  Bundle bundle;
  bundle.inDir("junk.pem", "nothing here");
  Store store(X509_STORE_new());
  auto loaded = loadSystemRoots(store.get());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), transport::errors::CertificateBundleLoadFailure);
}

// The roots of `store` as the certificate objects it holds.
std::vector<X509*> rootObjects(X509_STORE* store) {
  std::vector<X509*> out;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) out.push_back(X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)));
  // Sorted by address, so two stores holding the same objects compare equal whatever order each
  // keeps them in. The pointers are borrowed and last only as long as something holds the
  // certificates.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SystemRoots, AreParsedOnceAndSharedUntilAFileChanges) {
  testing::TestCa a("root a"), b("root b"), c("root c");
  Bundle bundle;
  bundle.file(a.rootPem());
  bundle.inDir("b.pem", b.rootPem());

  auto first = SystemRoots::current();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->size(), 2u);
  Store one(X509_STORE_new()), two(X509_STORE_new());
  ASSERT_TRUE(loadSystemRoots(one.get()));
  ASSERT_TRUE(loadSystemRoots(two.get()));
  // Two stores, the same parsed certificates.
  EXPECT_EQ(rootObjects(one.get()).size(), 2u);
  // Compares pointers, not contents: parsing the same files twice would give equal certificates at
  // different addresses and fail here.
  EXPECT_EQ(rootObjects(one.get()), rootObjects(two.get()));
  EXPECT_EQ(SystemRoots::current()->get(), first->get());

  struct Change {
    const char* name;
    std::function<void()> apply;
    size_t roots;
  };
  // The changes add up. The bundle with a and c plus b.pem makes 3, root d makes 4, and the extra
  // newline in b.pem leaves 4 roots but changes the file's size, which must already be enough for
  // a new set.
  const Change changes[] = {
      {"bundle file rewritten", [&] { bundle.file(a.rootPem() + c.rootPem()); }, 3},
      {"file added to the directory", [&] { bundle.inDir("a2.pem", testing::TestCa("root d").rootPem()); }, 4},
      {"file in the directory changed", [&] { bundle.inDir("b.pem", std::string(b.rootPem()).append("\n")); }, 4},
  };
  // Keeping the previous set alive means a new one cannot land at the same address, which would
  // make the pointer comparison below fail by chance.
  auto before = *first;
  for (const auto& change : changes) {
    // Modification times are compared to the nanosecond, sizes too; a pause makes either differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    change.apply();
    auto now = SystemRoots::current();
    ASSERT_TRUE(now) << change.name;
    EXPECT_NE(now->get(), before.get()) << change.name;
    EXPECT_EQ((*now)->size(), change.roots) << change.name;
    before = *now;
  }
  // The store made before keeps its roots: a client's store lives as long as the client.
  EXPECT_EQ(rootObjects(one.get()).size(), 2u);
}

TEST(SystemRoots, OtherPlacesInTheEnvironmentAreReadAfresh) {
  testing::TestCa a("root a"), b("root b");
  Bundle first;
  first.file(a.rootPem());
  auto one = SystemRoots::current();
  // Both folders exist side by side and the first one's files are untouched, so only the changed
  // paths can tell current() to read again.
  Bundle second;  // points SSL_CERT_FILE and SSL_CERT_DIR elsewhere
  second.file(a.rootPem() + b.rootPem());
  auto two = SystemRoots::current();
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ((*one)->size(), 1u);
  EXPECT_EQ((*two)->size(), 2u);
}

// The element after the subject name in the certificate's own DER, found by walking it.
std::vector<uint8_t> spkiByWalkingDer(const std::string& pem) {
  // The BIO reads straight from `pem` without copying it, so the string must stay alive until the
  // certificate is parsed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A null pointer makes i2d_X509 allocate the buffer itself; it is then ours to release with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  X509_free(cert);
  std::vector<uint8_t> bytes(der, der + len);
  OPENSSL_free(der);

  // Returns the header length and content length of the element at `at`.
  auto element = [&](size_t at) {
    // A length byte below 0x80 is the length itself. Otherwise its low seven bits say how many
    // big-endian length bytes follow: 30 82 03 0A gives count 2, length 0x030A = 778 and a header
    // of 4 bytes.
    size_t header = 2, length = bytes[at + 1];
    if (length & 0x80) {
      size_t count = length & 0x7F;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = length << 8 | bytes[at + 2 + i];
      header += count;
    }
    return std::pair{header, length};
  };
  // Stepping over only the header enters an element, while header plus length skips it. With
  // 4-byte headers tbsCertificate starts at 4 and its first element at 8.
  size_t tbs = element(0).first;         // inside Certificate: tbsCertificate
  size_t at = tbs + element(tbs).first;  // its first element
  // The version is left out of the encoding when it has its default value, so it is skipped only
  // if its tag is there.
  if (bytes[at] == 0xA0) at += element(at).first + element(at).second;  // [0] version
  // The five are serial number, signature algorithm, issuer, validity and subject.
  for (int skip = 0; skip < 5; ++skip) at += element(at).first + element(at).second;  // serial..subject
  auto [header, length] = element(at);
  // The header is included, because the digest covers the whole public-key info element and not
  // just its content.
  return {bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + header + length)};
}

TEST(Distrust, RemovesExactlyTheRootsWhosePublicKeyInfoIsListed) {
  testing::TestCa listed("listed root"), kept("kept root");
  // The bytes are located without the trust code, so a digest taken there over the wrong part of
  // the certificate cannot agree with this one.
  auto spki = spkiByWalkingDer(listed.rootPem());
  Digest digest{};
  SHA256(spki.data(), spki.size(), digest.data());

  Bundle bundle;
  bundle.file(listed.rootPem() + kept.rootPem());
  // Hashing each pass, and with digests kept from the earlier passes (the list changes between).
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "with kept digests" : "hashing every pass");
    // One cache serves all three passes below, so it must remember what a certificate hashes to
    // and not whether it was listed: the first pass removes nothing, the second must still remove
    // a root.
    DigestCache digests;
    DigestCache* cache = cached ? &digests : nullptr;
    // Removal must stay within this store. The second round loads again and has to find the listed
    // root present once more.
    Store store(X509_STORE_new());
    ASSERT_TRUE(loadSystemRoots(store.get()));
    EXPECT_EQ(distrust(store.get(), kDistrusted, cache), 0u);  // the production list names neither
    const Digest list[] = {Digest{}, digest};
    EXPECT_EQ(distrust(store.get(), list, cache), 1u);
    // The result counts roots removed by this call alone, so the same list gives 0 once the root
    // is gone.
    EXPECT_EQ(distrust(store.get(), list, cache), 0u);
    ASSERT_EQ(roots(store.get()), 1u);
    X509* left = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(X509_STORE_get0_objects(store.get()), 0));
    EXPECT_EQ(spkiDigest(left), kept.spkiSha256());
  }
}

TEST(Distrust, TheProductionListHasTwelveDistinctDigests) {
  std::vector<Digest> sorted(kDistrusted.begin(), kDistrusted.end());
  // std::unique drops only adjacent repeats, so equal digests must first be brought together; an
  // unchanged end means there were none.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(kDistrusted[0][0], 0xc6);
  // Index 11 is the twelfth digest and 31 the last byte of a SHA-256 value.
  EXPECT_EQ(kDistrusted[11][31], 0x30);
}

}  // namespace
}  // namespace kelvarin::trust
