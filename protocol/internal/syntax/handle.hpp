// A validated account handle ("alice.example"). Borrows the caller's text and keeps its letter
// case; callers compare handles without regard to case. Made only by Handle::parse.
#pragma once

#include <optional>
#include <string_view>

namespace kelvarin {

class Handle {
 public:
  // Absent when isValid is false; never allocates.
  static std::optional<Handle> parse(std::string_view text);

  static bool isValid(std::string_view text);
  // One dot-separated label: 1 to 63 letters, digits or "-", not starting or ending with "-".
  static bool isValidSegment(std::string_view label);
  // The last label must begin with a letter, so that no handle looks like an IPv4 address.
  static bool isValidTld(std::string_view label);

  std::string_view str() const { return raw_; }

 private:
  explicit Handle(std::string_view raw) : raw_(raw) {}

  std::string_view raw_;
};

}  // namespace kelvarin
