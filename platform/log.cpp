#include "platform/log.hpp"

#include <string>

#include <unistd.h>

namespace kelvarin::log {

namespace {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
  }
  return "info";
}

}  // namespace

void write(Level level, std::string_view scope, std::string_view message) {
  // One write(2) per line so that lines of concurrent threads never interleave.
  std::string line;
  try {
    line.reserve(levelName(level).size() + scope.size() + message.size() + 5);
    line += levelName(level);
    if (!scope.empty()) {
      line += '(';
      line += scope;
      line += ')';
    }
    line += ": ";
    line += message;
    line += '\n';
  } catch (...) {
    return;  // a diagnostic line is not worth failing for
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace kelvarin::log
