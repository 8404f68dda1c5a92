// The DID document reader on any bytes, as a PLC directory or did:web host may send them. What it
// accepts must agree with the JSON tree it was read from, and every view it hands out must point
// into the document itself.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/json/reader.hpp"
#include "protocol/internal/identity/did_document.hpp"

#include <functional>

using namespace kelvarin;

namespace {

bool pointsInto(std::string_view view, const std::string& owner) {
  std::less_equal<const char*> le;
  return le(owner.data(), view.data()) && le(view.data() + view.size(), owner.data() + owner.size());
}

size_t arraySize(const json::Value& root, std::string_view name) {
  const json::Value* member = root.find(name);
  const json::Array* array = member != nullptr ? member->getArray() : nullptr;
  return array != nullptr ? array->size() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  auto doc = DidDocument::parse(input);
  auto tree = json::parse(input);
  KELVARIN_FUZZ_CHECK(tree.has_value() || !doc.has_value());
  if (!doc) return 0;

  const std::string_view* id = tree->find("id") != nullptr ? tree->find("id")->getString() : nullptr;
  KELVARIN_FUZZ_CHECK(id != nullptr && *id == doc->id);
  KELVARIN_FUZZ_CHECK(doc->handles.size() <= arraySize(*tree, "alsoKnownAs"));
  KELVARIN_FUZZ_CHECK(doc->verification_methods.size() <= arraySize(*tree, "verificationMethod"));
  KELVARIN_FUZZ_CHECK(doc->services.size() <= arraySize(*tree, "service"));

  auto handle = doc->handle();
  KELVARIN_FUZZ_CHECK(handle.has_value() == !doc->handles.empty());
  if (handle) KELVARIN_FUZZ_CHECK(pointsInto(*handle, doc->handles.front()));

  auto pds = doc->pdsEndpoint();
  const DidDocument::Service* first = nullptr;
  for (const auto& service : doc->services) {
    if (std::string_view(service.id).ends_with("#atproto_pds")) {
      first = &service;
      break;
    }
  }
  KELVARIN_FUZZ_CHECK(pds.has_value() == (first != nullptr));
  if (pds) KELVARIN_FUZZ_CHECK(pointsInto(*pds, first->service_endpoint) && *pds == first->service_endpoint);
  return 0;
}
