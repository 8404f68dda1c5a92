#include "src/engine/engine.hpp"

#include "platform/ascii.hpp"

#include <new>

namespace kelvarin {

Engine::Engine(io::Io& io) : Engine(io, Options{}) {}

Engine::Engine(io::Io& io, Options options)
    : io_(io),
      identity_test_route_(std::move(options.identity_test_route)),
      pds_host_(kDefaultPdsHost),
      store_(keychain::kDefaultService) {}

// The installed session's tokens are zeroed as it is destroyed; nothing is revoked or deleted.
Engine::~Engine() = default;

void Engine::configure(std::string_view pds_host, std::string_view service) {
  // Only trimmed here: the host is checked when a sign-in or read uses it.
  std::string host(ascii::trimBlanks(pds_host));
  // The store lock is taken and released before the engine lock.
  if (!service.empty()) store_.setService(service);
  std::lock_guard lock(mutex_);
  pds_host_.swap(host);
}

bool Engine::isAuthenticated() {
  std::lock_guard lock(mutex_);
  return session_.has_value();
}

bool Engine::hasSecureStorage() { return !store_.isDegraded(); }

std::string Engine::hostCopy() {
  std::lock_guard lock(mutex_);
  return pds_host_;
}

SessionInfo Engine::infoOf(const Session& s) {
  return SessionInfo{s.did, s.handle, s.pds_host, s.expires_at};
}

Outcome Engine::adopt(Session s) {
  SessionInfo info = infoOf(s);
  std::optional<Session> previous;
  {
    // A refresh or sign-out finishing meanwhile waits for this one: the session stored last is
    // the one installed. A failure to store never stops the sign-in.
    std::lock_guard commit(commit_mutex_);
    persist(s);
    std::lock_guard lock(mutex_);
    previous.swap(session_);
    session_.emplace(std::move(s));
    ++generation_;
  }
  return outcome::Authenticated{std::move(info)};
}

void Engine::persist(const Session& s) {
  try {
    Secret json = session::toJson(s);
    store_.save(s.did, json.view());
    // Only once the session itself is stored may "@active" name it.
    store_.save(kActiveAccount, s.did);
  } catch (const std::bad_alloc&) {
    // Best effort by design: the session stays installed, it just will not be restored.
  }
}

Status Engine::discardStored(std::string_view did) {
  Status session = store_.remove(did);
  Status active = store_.remove(kActiveAccount);
  return session ? active : session;
}

}  // namespace kelvarin
