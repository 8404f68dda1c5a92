#include "platform/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelvarin {

void throw_exception_from_error(const Error& error, const boost::source_location& where) {
  std::fprintf(stderr, "fatal: unchecked error %.*s at %s:%u\n", static_cast<int>(error.name().size()),
               error.name().data(), where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

}  // namespace kelvarin
