// Counts heap allocations of this test binary, for the parsers and views that promise none.
#pragma once

#include <cstddef>

namespace kelvarin::testing {

// Allocations made by every thread since the program started.
size_t allocationCount();

}  // namespace kelvarin::testing
