// A replacement of the process's malloc family that searches every block as it is freed (or
// moved by realloc) for a marker: the way a heap dump or a later allocation would find a secret
// that was released without being overwritten. Only for tests; never with a sanitizer.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvarin::testing::freed {

// From now on, every freed block holding `marker` counts as a hit (the first few print a
// backtrace). `marker` must live in static storage: it is never copied onto the heap.
void arm(std::string_view marker);
void disarm();

size_t hits();
void resetHits();

}  // namespace kelvarin::testing::freed
