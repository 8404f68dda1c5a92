// What an engine left in the keychain under a service id, read back by a store of its own: what
// the next run of the game would find.
#pragma once

#include "src/engine/session.hpp"
#include "src/engine/store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvarin::testing {

inline std::optional<std::string> stored(std::string_view service, std::string_view account) {
  auto value = Store(service).load(account);
  if (!value) return std::nullopt;
  return std::string(value->view());
}

// None when nothing is stored under `did` or it does not read as a session.
inline std::optional<Session> storedSession(std::string_view service, std::string_view did) {
  auto text = stored(service, did);
  if (!text) return std::nullopt;
  auto s = session::fromJson(*text, "");
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace kelvarin::testing
