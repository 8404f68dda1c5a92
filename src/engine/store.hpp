// The engine's persisted secrets: the stored session JSON of each account under its DID and the
// active DID under "@active", one Secret Service item per service id and account. When the Secret
// Service fails once, the store keeps everything in memory for good, writes one warning and
// reports itself degraded.
#pragma once

#include "keychain/identifiers.hpp"
#include "platform/error.hpp"
#include "platform/secret.hpp"

#include <atomic>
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
  // last lock in the order refresh lock, commit lock, engine lock, store lock.
  void save(std::string_view account, std::string_view data);
  std::optional<Secret> load(std::string_view account);  // absent when nothing is stored
  // Succeeds when nothing was stored. Also once degraded, the keychain is asked to delete: an
  // entry stored before the failure must not outlive a sign-out. The error says the entry may
  // still be in the keychain (its delete is tried again on later keychain calls).
  Status remove(std::string_view account);

  // For the main thread: neither waits for the store lock, so neither waits on a keychain call.
  bool isDegraded() const;
  // Entries saved under the old id stay there; the degraded state is kept.
  void setService(std::string_view service);
  std::string serviceCopy() const;

  // Size of the buffer a lookup reads into: a longer secret counts as a Secret Service failure.
  static constexpr size_t kLookupBufferSize = 16384;

 private:
  // Both run with the store lock held.
  void memPut(std::string_view account, std::string_view data);
  void degrade(std::string_view op, std::string_view why);

  std::map<std::string, Secret, std::less<>> mem_;  // the memory fallback; empty while secure
  mutable std::mutex mutex_;                        // the store lock
  std::atomic<bool> degraded_{false};               // written under the store lock
  bool warned_ = false;
  // Guarded by its own lock, held only to copy or swap it.
  mutable std::mutex service_mutex_;
  std::string service_;
};

}  // namespace kelvarin
