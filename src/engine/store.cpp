/*
 * Keeps each account's secret in the keychain until a keychain call fails, then in a map in
 * memory. Each operation copies the service id under its own lock, releases that, and only then
 * takes the store lock, so setService never waits on a keychain call. degrade is the one-way
 * switch between the two modes.
 */
#include "src/engine/store.hpp"

#include "keychain/keychain.hpp"
#include "platform/log.hpp"

#include <array>

namespace kelvarin {
Store::Store(std::string_view service) : service_(service) {}

// The map's values are Secrets: each is zeroed as it is freed.
Store::~Store() = default;

void Store::save(std::string_view account, std::string_view data) {
  const std::string service = serviceCopy();
  std::lock_guard lock(mutex_);
  if (!degraded_) {
    auto stored = keychain::store(service, account, data);
    if (stored) return;
    degrade("store", stored.error().name());
  } else {
    // A sign-out's delete that failed is still owed, whatever state this store is in.
    keychain::retryPendingDeletes();
  }
  // Reached when already degraded and also right after the first failure, so the data whose save
  // failed is still kept.
  memPut(account, data);
}

std::optional<Secret> Store::load(std::string_view account) {
  const std::string service = serviceCopy();
  std::lock_guard lock(mutex_);
  if (!degraded_) {
    std::array<char, kLookupBufferSize> buffer;
    ZeroOnExit wipe{buffer};  // however the lookup ends
    auto found = keychain::lookup(service, account, buffer);
    if (!found) {
      degrade("lookup", found.error().name());
    } else if (found->tag == keychain::Result::Tag::success) {
      // The Secret is built before wipe clears the buffer.
      return Secret(found->bytes);
    } else if (found->tag == keychain::Result::Tag::not_found) {
      return std::nullopt;
    } else {
      degrade("lookup", found->message);
    }
  } else {
    keychain::retryPendingDeletes();
  }
  // A lookup that has just failed also lands here, where the map is still empty, so the caller
  // gets nullopt as if nothing were stored.
  auto it = mem_.find(account);
  if (it == mem_.end()) return std::nullopt;
  return it->second.clone();
}

Status Store::remove(std::string_view account) {
  const std::string service = serviceCopy();
  std::lock_guard lock(mutex_);
  Status removed = keychain::remove(service, account);
  if (!removed && !degraded_) degrade("delete", removed.error().name());
  // The memory entry goes even when the keychain delete failed; the returned status speaks for the
  // keychain alone.
  auto it = mem_.find(account);
  if (it != mem_.end()) mem_.erase(it);
  return removed;
}

bool Store::isDegraded() const { return degraded_.load(); }

void Store::setService(std::string_view service) {
  std::string copy(service);
  std::lock_guard lock(service_mutex_);
  service_.swap(copy);
}

std::string Store::serviceCopy() const {
  std::lock_guard lock(service_mutex_);
  return service_;
}

void Store::memPut(std::string_view account, std::string_view data) {
  // Built before the map is touched, so a failed allocation leaves the old value in place.
  Secret value(data);
  auto it = mem_.find(account);
  if (it != mem_.end()) {
    it->second = std::move(value);  // the old value is zeroed as it is replaced
    return;
  }
  mem_.emplace(std::string(account), std::move(value));
}

void Store::degrade(std::string_view op, std::string_view why) {
  degraded_ = true;
  if (warned_) return;
  warned_ = true;
  log::warning("kelvarin: keychain " + std::string(op) + " failed (" + std::string(why) +
               "); sessions kept in memory only");
}

}  // namespace kelvarin
