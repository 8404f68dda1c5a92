// The engine's persisted secrets: the stored session JSON of each account under its DID and the
// active DID under "@active", one Secret Service item per service id and account. When the Secret
// Service fails once, the store keeps everything in memory for good, writes one warning and
// reports itself degraded.
#pragma once

#include "keychain/identifiers.hpp"
#include "platform/secret.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin {

class Store {
 public:
  // The service id is copied. Running out of memory anywhere below is std::bad_alloc.
  explicit Store(std::string_view service = keychain::kDefaultService);
  ~Store();  // every value held in memory is zeroed before it is freed
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The store lock is taken inside each of these and held across the keychain call; it is the
  // last lock in the order refresh lock, engine lock, store lock.
  void save(std::string_view account, std::string_view data);
  std::optional<Secret> load(std::string_view account);  // absent when nothing is stored
  void remove(std::string_view account);                 // succeeds when nothing was stored
  bool isDegraded() const;
  // Entries saved under the old id stay there; the degraded state is kept.
  void setService(std::string_view service);

  // Size of the buffer a lookup reads into: a longer secret counts as a Secret Service failure.
  static constexpr size_t kLookupBufferSize = 16384;

 private:
  // Both run with the store lock held.
  void memPut(std::string_view account, std::string_view data);
  void degrade(std::string_view op, std::string_view why);

  std::string service_;
  std::map<std::string, Secret, std::less<>> mem_;  // the memory fallback; empty while secure
  mutable std::mutex mutex_;
  bool degraded_ = false;
  bool warned_ = false;
};

}  // namespace kelvarin
