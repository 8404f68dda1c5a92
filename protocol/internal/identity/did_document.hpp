// A parsed DID document as the PLC directory or a did:web host serves it. Lenient: apart from the
// root object and its string "id", members it does not understand or of the wrong type are passed
// over. Owns copies of every text; nothing refers to the body or tree it was read from.
#pragma once

#include "platform/error.hpp"
#include "platform/json/value.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin {

class DidDocument {
 public:
  struct VerificationMethod {
    std::string id;
    std::string type;
    std::string controller;
    std::string public_key_multibase;
  };
  struct Service {
    std::string id;
    std::string type;
    std::string service_endpoint;
  };

  // Malformed JSON fails with the reader's own error name (SyntaxError, DuplicateField, ...).
  static Result<DidDocument> parse(std::string_view text);
  // InvalidDidDocument unless the root is an object with a string "id".
  static Result<DidDocument> parseValue(const json::Value& root);
  // The member's text when it exists and is a JSON string.
  static std::optional<std::string_view> getStr(const json::Value& object, std::string_view name);

  // The first "alsoKnownAs" entry, "at://" removed. A view into this document.
  std::optional<std::string_view> handle() const;
  // The endpoint of the first service whose id ends with "#atproto_pds", even when empty; the
  // caller checks that it is a usable URL. A view into this document.
  std::optional<std::string_view> pdsEndpoint() const;

  std::string id;
  std::vector<std::string> handles;
  std::vector<VerificationMethod> verification_methods;
  std::vector<Service> services;
};

}  // namespace kelvarin
