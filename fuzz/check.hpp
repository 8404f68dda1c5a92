// What the fuzz targets assert. Not assert(): release builds define NDEBUG, and a broken property
// must stop the fuzzer (and fail the replay test) in every build.
#pragma once

#include <cstdio>
#include <cstdlib>

#define KELVARIN_FUZZ_CHECK(condition)                                                  \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)
