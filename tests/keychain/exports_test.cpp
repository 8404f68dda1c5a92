// The bridge is reachable from outside the extension, by name, as other code in the process sees
// it.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

namespace {

using StoreFn = int (*)(const char*, const char*, const void*, size_t);
using LookupFn = int (*)(const char*, const char*, void*, size_t);
using DeleteFn = int (*)(const char*, const char*);
using SearchFn = int (*)(const char*, void*, size_t);

class Extension {
 public:
  Extension() : handle_(dlopen(KELVARIN_EXTENSION_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~Extension() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle() const { return handle_; }
  template <class Fn>
  Fn get(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

TEST(KeychainExports, BridgeFunctionsWorkThroughTheExtension) {
  Extension extension;
  ASSERT_NE(extension.handle(), nullptr) << dlerror();
  auto store = extension.get<StoreFn>("libsecret_bridge_store");
  auto lookup = extension.get<LookupFn>("libsecret_bridge_lookup");
  auto remove = extension.get<DeleteFn>("libsecret_bridge_delete");
  auto search = extension.get<SearchFn>("libsecret_bridge_search");
  ASSERT_NE(store, nullptr);
  ASSERT_NE(lookup, nullptr);
  ASSERT_NE(remove, nullptr);
  ASSERT_NE(search, nullptr);

  ASSERT_EQ(store("svc.exported", "acct", "secret\0bytes", 12), 0);
  std::array<char, 32> out{};
  ASSERT_EQ(lookup("svc.exported", "acct", out.data(), out.size()), 12);
  EXPECT_EQ(std::string(out.data(), 12), std::string("secret\0bytes", 12));
  std::array<char, 32> names{};
  EXPECT_EQ(search("acct", names.data(), names.size()), 1);
  EXPECT_STREQ(names.data(), "svc.exported");
  EXPECT_EQ(remove("svc.exported", "acct"), 0);
  EXPECT_EQ(lookup("svc.exported", "acct", out.data(), out.size()), -1);
}

}  // namespace

namespace {

// A missing name must never widen a call to every service or account.
TEST(KeychainExports, BridgeRefusesMissingAndEmptyNames) {
  Extension extension;
  ASSERT_NE(extension.handle(), nullptr) << dlerror();
  auto store = extension.get<StoreFn>("libsecret_bridge_store");
  auto lookup = extension.get<LookupFn>("libsecret_bridge_lookup");
  auto remove = extension.get<DeleteFn>("libsecret_bridge_delete");
  auto search = extension.get<SearchFn>("libsecret_bridge_search");
  ASSERT_EQ(store("svc.names", "acct.names", "kept", 4), 0);

  struct Names {
    const char* service;
    const char* account;
  };
  constexpr Names kMissing[] = {{nullptr, "acct.names"}, {"", "acct.names"}, {"svc.names", nullptr},
                                {"svc.names", ""},       {nullptr, nullptr}};
  for (auto [service, account] : kMissing) {
    SCOPED_TRACE(std::string(service ? service : "NULL") + " / " + (account ? account : "NULL"));
    EXPECT_EQ(store(service, account, "other", 5), -1);
    std::array<char, 32> out{};
    EXPECT_EQ(lookup(service, account, out.data(), out.size()), -2);
    EXPECT_EQ(out, (std::array<char, 32>{}));
    EXPECT_EQ(remove(service, account), -1);
  }
  std::array<char, 32> names{};
  EXPECT_EQ(search(nullptr, names.data(), names.size()), -1);
  EXPECT_EQ(search("", names.data(), names.size()), -1);

  // Nothing above touched the secret.
  std::array<char, 32> out{};
  ASSERT_EQ(lookup("svc.names", "acct.names", out.data(), out.size()), 4);
  EXPECT_EQ(std::string(out.data(), 4), "kept");
  EXPECT_EQ(remove("svc.names", "acct.names"), 0);
}

}  // namespace
