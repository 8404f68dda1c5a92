// The one way the system writes a diagnostic line: "level(scope): message" on standard error.
#pragma once

#include <string_view>

namespace kelvarin::log {

enum class Level { debug, info, warning, error };

// An empty scope is left out: "info: kelvarin: AtprotoClient ready".
void write(Level level, std::string_view scope, std::string_view message);

inline void info(std::string_view message) { write(Level::info, {}, message); }
inline void warning(std::string_view message) { write(Level::warning, {}, message); }
inline void warning(std::string_view scope, std::string_view message) {
  write(Level::warning, scope, message);
}

}  // namespace kelvarin::log
