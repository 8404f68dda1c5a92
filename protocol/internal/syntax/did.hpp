// A validated DID ("did:plc:..."). Borrows the caller's text, which must outlive it; made only by
// Did::parse. No letter case is folded: "did:plc:ABC" and "did:plc:abc" are distinct DIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvarin {

class Did {
 public:
  enum class Method : uint8_t { plc = 0, web = 1, other = 2 };

  // Absent when any DID rule is broken; never allocates.
  static std::optional<Did> parse(std::string_view text);
  // True when every byte may appear in a method-specific identifier.
  static bool isValidIdentifier(std::string_view text);

  Method method() const;
  std::string_view methodStr() const;   // "plc", "web", ...
  std::string_view identifier() const;  // everything behind the second colon
  std::string_view raw() const { return raw_; }

 private:
  Did(std::string_view raw, size_t id_start) : raw_(raw), id_start_(id_start) {}

  static constexpr size_t method_start = 4;  // just behind "did:"
  std::string_view raw_;
  size_t id_start_;
};

}  // namespace kelvarin
