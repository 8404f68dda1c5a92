// AtprotoClient as the engine sees it: the class under Node with its 16 methods, 7 signals and
// the two virtual overrides, and the instance callbacks the engine calls.
#pragma once

#include "src/root/registry.hpp"

namespace kelvarin {

void registerAtprotoClient(root::Registry& registry);
void unregisterAtprotoClient();

}  // namespace kelvarin
