/*
 * Logs one error line and aborts, so it never returns.
 */
#include "platform/godot/allocator.hpp"

#include "platform/log.hpp"

#include <cstdlib>

namespace kelvarin::godot {

void outOfMemory() {
  log::write(log::Level::error, {}, "OOM");
  std::abort();
}

}  // namespace kelvarin::godot
