// One result type for the whole tree: a value or a named error. Error names are what a game
// eventually sees, so an Error is only ever made from static text held in a per-layer table.
#pragma once

#include <boost/system/result.hpp>

#include <cstddef>
#include <ostream>
#include <string_view>

namespace kelvarin {

class Error {
 public:
  constexpr Error() = default;  // empty name: what error() gives on success
  // Only from a string literal: keeps names static, and keeps Result<std::string> unambiguous
  // (nothing text-like converts to an Error).
  template <size_t N>
  constexpr explicit Error(const char (&name)[N]) : name_(name, N - 1) {}
  constexpr std::string_view name() const { return name_; }
  friend constexpr bool operator==(const Error& a, const Error& b) { return a.name_ == b.name_; }
  friend std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.name_; }

 private:
  std::string_view name_;  // static storage only
};

// Reached only through Result::value() on an error, which our code never does without checking;
// aborts rather than throwing so that no exception can cross a C boundary.
[[noreturn]] void throw_exception_from_error(const Error& error, const boost::source_location& where);

template <class T>
using Result = boost::system::result<T, Error>;

using Status = Result<void>;

}  // namespace kelvarin
