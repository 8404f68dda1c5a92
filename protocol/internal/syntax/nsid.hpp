// A validated NSID ("com.atproto.repo.getRecord"): at least two lower-case domain segments and a
// name segment. Borrows the caller's text; made only by Nsid::parse, so an XRPC request can never
// go out under a malformed method name.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvarin {

class Nsid {
 public:
  // Absent for invalid text; never allocates.
  static std::optional<Nsid> parse(std::string_view text);

  static bool isValidDomainSegment(std::string_view segment, bool is_first);
  static bool isValidNameSegment(std::string_view segment);

  std::string_view raw() const { return raw_; }
  // Index in raw() where the name segment begins, one past the last dot.
  size_t nameStart() const { return name_start_; }

 private:
  Nsid(std::string_view raw, size_t name_start) : raw_(raw), name_start_(name_start) {}

  std::string_view raw_;
  size_t name_start_;
};

}  // namespace kelvarin
