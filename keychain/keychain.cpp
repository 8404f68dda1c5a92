#include "keychain/keychain.hpp"

#include "keychain/keychain_linux.hpp"
#include "keychain/libsecret_connection.hpp"

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Linux is the only backend. The facade adds what the backend cannot know on its own: one call
// at a time in the process (so that dropping libsecret's shared connection never pulls it from
// under another call), one reconnect before a failure counts, and the deletes that failed.
namespace kelvarin::keychain {
namespace {

// Sign-outs whose delete failed: the entry may still be in the keychain, so it is never read
// back and its delete is tried again on every later call. Bounded: a game that signs out of
// this many services while the keychain is down keeps the oldest ones.
constexpr size_t kMaxPendingDeletes = 64;

struct Pending {
  std::string service;
  std::string account;
};

struct State {
  std::mutex mutex;  // held across each libsecret call
  std::vector<Pending> pending;
};

State& state() {
  static State s;
  return s;
}

bool isPending(const State& s, std::string_view service, std::string_view account) {
  for (const auto& p : s.pending) {
    if (p.service == service && p.account == account) return true;
  }
  return false;
}

void forget(State& s, std::string_view service, std::string_view account) {
  std::erase_if(s.pending, [&](const Pending& p) { return p.service == service && p.account == account; });
}

// A failed call may be libsecret holding on to a connection to a daemon that has gone (a restart
// leaves its proxy and session pointing at the old one): drop it and try once more.
template <class Call>
auto withReconnect(Call call) {
  auto r = call();
  if (!r && r.error() == errors::NameTooLong) return r;
  if constexpr (std::is_same_v<decltype(r), kelvarin::Result<Result>>) {
    if (r && r->tag != Result::Tag::err) return r;
  } else {
    if (r) return r;
  }
  libsecret::reconnect();
  return call();
}

Status removeNow(std::string_view service, std::string_view account) {
  return withReconnect([&] { return keychain_linux::remove(service, account); });
}

void retryPending(State& s) {
  // Each call removes only what it deleted, so a failing keychain costs one try per entry.
  for (size_t i = 0; i < s.pending.size();) {
    if (removeNow(s.pending[i].service, s.pending[i].account)) {
      s.pending.erase(s.pending.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace

Status store(std::string_view service, std::string_view account, std::string_view data) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  retryPending(s);
  auto stored = withReconnect([&] { return keychain_linux::store(service, account, data); });
  // The new secret replaced whatever a failed delete left.
  if (stored) forget(s, service, account);
  return stored;
}

kelvarin::Result<Result> lookup(std::string_view service, std::string_view account,
                                std::span<char> out_buf) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  retryPending(s);
  // Still there after a failed delete: never handed out, and the keychain is still failing.
  if (isPending(s, service, account)) return Result::err(kLookupFailed);
  return withReconnect([&] { return keychain_linux::lookup(service, account, out_buf); });
}

Status remove(std::string_view service, std::string_view account) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  retryPending(s);
  Status removed = removeNow(service, account);
  if (removed) {
    forget(s, service, account);
  } else if (removed.error() != errors::NameTooLong && !isPending(s, service, account) &&
             s.pending.size() < kMaxPendingDeletes) {
    s.pending.push_back({std::string(service), std::string(account)});
  }
  return removed;
}

void retryPendingDeletes() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  retryPending(s);
}

}  // namespace kelvarin::keychain
