/*
 * Reads a DID document's JSON into lists of handles, verification methods and services. parse
 * turns text into a JSON value, and parseValue picks out the members. Beyond malformed JSON, only
 * a root that is not an object or has no string "id" is an error; unusable list entries are
 * skipped. handle and pdsEndpoint then search the filled lists and return views of the stored
 * text.
 */
#include "protocol/internal/identity/did_document.hpp"

#include "platform/json/reader.hpp"
#include "protocol/internal/identity/errors.hpp"

namespace kelvarin {

namespace {

constexpr std::string_view kAtUriPrefix = "at://";
constexpr std::string_view kPdsServiceSuffix = "#atproto_pds";

// A missing member and one that is not a string both become "", so the stored field cannot tell
// them from a member that really is empty.
std::string strOrEmpty(const json::Value& object, std::string_view name) {
  return std::string(DidDocument::getStr(object, name).value_or(std::string_view()));
}

// Each usable entry of an array member: an object whose "id" is a string.
template <class Visit>
void forEachEntry(const json::Value& root, std::string_view name, Visit visit) {
  const json::Value* member = root.find(name);
  const json::Array* entries = member != nullptr ? member->getArray() : nullptr;
  // An absent member and one that is not an array both count as an empty list.
  if (entries == nullptr) return;
  for (const json::Value& entry : *entries) {
    if (entry.getObject() == nullptr) continue;
    auto id = DidDocument::getStr(entry, "id");
    if (!id) continue;
    visit(entry, *id);
  }
}

}  // namespace

std::optional<std::string_view> DidDocument::getStr(const json::Value& object,
                                                    std::string_view name) {
  const json::Value* member = object.find(name);
  if (member == nullptr) return std::nullopt;
  if (auto* s = member->getString()) return std::string_view(*s);
  return std::nullopt;
}

Result<DidDocument> DidDocument::parse(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return root.error();
  // The parsed value lives only until this returns, so the result must not keep a view that
  // depends on it.
  return parseValue(*root);
}

Result<DidDocument> DidDocument::parseValue(const json::Value& root) {
  if (root.getObject() == nullptr) return identity::errors::InvalidDidDocument;
  auto id = getStr(root, "id");
  if (!id) return identity::errors::InvalidDidDocument;

  DidDocument doc;
  doc.id = std::string(*id);

  if (const json::Value* aka = root.find("alsoKnownAs")) {
    if (auto* entries = aka->getArray()) {
      for (const json::Value& entry : *entries) {
        const std::string_view* text = entry.getString();
        if (text == nullptr) continue;
        std::string_view handle = *text;
        if (handle.starts_with(kAtUriPrefix)) handle.remove_prefix(kAtUriPrefix.size());
        doc.handles.emplace_back(handle);
      }
    }
  }

  forEachEntry(root, "verificationMethod", [&](const json::Value& entry, std::string_view vid) {
    doc.verification_methods.push_back({std::string(vid), strOrEmpty(entry, "type"),
                                        strOrEmpty(entry, "controller"),
                                        strOrEmpty(entry, "publicKeyMultibase")});
  });
  forEachEntry(root, "service", [&](const json::Value& entry, std::string_view sid) {
    doc.services.push_back(
        {std::string(sid), strOrEmpty(entry, "type"), strOrEmpty(entry, "serviceEndpoint")});
  });
  return doc;
}

std::optional<std::string_view> DidDocument::handle() const {
  if (handles.empty()) return std::nullopt;
  return std::string_view(handles.front());
}

std::optional<std::string_view> DidDocument::pdsEndpoint() const {
  // The suffix test accepts a bare "#atproto_pds" as well as an id with the DID in front of it.
  // The first match in document order wins, whatever its type, and one without a string
  // "serviceEndpoint" gives an empty view, not nullopt.
  for (const Service& service : services)
    if (std::string_view(service.id).ends_with(kPdsServiceSuffix))
      return std::string_view(service.service_endpoint);
  return std::nullopt;
}

}  // namespace kelvarin
