// DNS-over-HTTPS JSON answers on any body, read with both strictness levels. The strict reading
// (every header flag required) may only refuse more: what it accepts, the lenient one reads the
// same. The DID of a TXT answer is always the tail of that answer's text.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "protocol/internal/identity/dns_json.hpp"
#include "protocol/internal/identity/handle_resolver.hpp"
#include "protocol/internal/identity/network_safety.hpp"

#include <functional>

using namespace kelvarin;

namespace {

// Order counts: the two lists are compared index by index, so the same questions in another
// sequence are unequal.
bool sameQuestions(const std::optional<std::vector<dns_json::Question>>& a,
                   const std::optional<std::vector<dns_json::Question>>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Presence already matches here, so an absent a means both are absent, and past this point both
  // can be dereferenced.
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i)
    if ((*a)[i].name != (*b)[i].name || (*a)[i].type != (*b)[i].type) return false;
  return true;
}

bool sameAnswers(const std::optional<std::vector<dns_json::Answer>>& a,
                 const std::optional<std::vector<dns_json::Answer>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    const auto &x = (*a)[i], &y = (*b)[i];
    // data may be absent, and an absent value equals only another absent one, not an empty text.
    if (x.name != y.name || x.type != y.type || x.ttl != y.ttl || x.data != y.data) return false;
  }
  return true;
}

bool pointsInto(std::string_view view, const std::string& owner) {
  // Built-in <= on pointers into different buffers has an unspecified result; std::less_equal
  // gives a total order, so a view of some other buffer is reliably rejected. For a 10-byte owner,
  // a view of bytes 4 to 10 passes, as does an empty view at its end.
  std::less_equal<const char*> le;
  return le(owner.data(), view.data()) && le(view.data() + view.size(), owner.data() + owner.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::text(data, size);
  auto lenient = dns_json::read(body, dns_json::Flags::default_false);
  auto strict = dns_json::read(body, dns_json::Flags::required);
  auto screen = network_safety::parseDnsResponse(body);
  // The screen must accept and refuse the same bodies as the lenient reading, whatever strict
  // says.
  KELVARIN_FUZZ_CHECK(screen.has_value() == lenient.has_value());
  if (strict) {
    // Must come first: the comparisons below dereference lenient.
    KELVARIN_FUZZ_CHECK(lenient.has_value());
    KELVARIN_FUZZ_CHECK(strict->status == lenient->status && strict->tc == lenient->tc && strict->rd == lenient->rd &&
                        strict->ra == lenient->ra && strict->ad == lenient->ad && strict->cd == lenient->cd);
    KELVARIN_FUZZ_CHECK(sameQuestions(strict->question, lenient->question));
    KELVARIN_FUZZ_CHECK(sameAnswers(strict->answer, lenient->answer));
  }
  if (!lenient || !lenient->answer) return 0;
  // Record type is not filtered, so data of any type reaches both the host check and the DID
  // extraction.
  for (const auto& answer : *lenient->answer) {
    if (!answer.data) continue;
    (void)network_safety::checkIdentityHost(*answer.data);
    if (auto did = HandleResolver::extractDidFromTxt(*answer.data)) {
      KELVARIN_FUZZ_CHECK(pointsInto(*did, *answer.data));
      KELVARIN_FUZZ_CHECK(answer.data->find("did=") != std::string::npos);
    }
  }
  return 0;
}
