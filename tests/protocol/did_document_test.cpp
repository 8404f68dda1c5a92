/*
 * Checks how DidDocument turns JSON into an id, handles, verification methods and services. The
 * tables pin the line between input that is refused, with its exact error, and input whose odd
 * parts are passed over. The last two tests destroy the source text or tree before reading the
 * document, so they fail if it borrows instead of copying.
 */
#include "platform/json/reader.hpp"
#include "protocol/internal/identity/did_document.hpp"
#include "protocol/internal/identity/errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace kelvarin {
namespace {

using std::nullopt;

// A text that parse must refuse, and the error it must give. Shape faults carry the identity
// error, while faults of the JSON itself keep the reader's own error.
struct RefusedCase { std::string_view text; Error error; };
const RefusedCase kRefused[] = {
    {R"(["did:plc:abc"])", identity::errors::InvalidDidDocument},
    {R"("did:plc:abc")", identity::errors::InvalidDidDocument},
    {R"({"id":5})", identity::errors::InvalidDidDocument},
    {R"({"id":null})", identity::errors::InvalidDidDocument},
    {R"({"alsoKnownAs":["at://alice.example"]})", identity::errors::InvalidDidDocument},
    {R"({"id":"did:plc:abc","id":"did:plc:def"})", json::errors::DuplicateField},
    {R"({"id":"did:plc:abc",})", json::errors::SyntaxError},
    {R"({"id":"did:plc:abc")", json::errors::UnexpectedEndOfInput},
};

TEST(DidDocumentParse, RefusesAnythingButAnObjectWithStringId) {
  // The text is streamed into each failure, since the loop would otherwise not tell which row
  // broke.
  for (auto [text, error] : kRefused) {
    auto doc = DidDocument::parse(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error(), error) << text;
  }
}

// For handle and pds, nullopt means no matching entry, while an empty string means an entry was
// found with nothing usable in it. The two must stay distinct.
struct ReadCase {
  std::string_view text;
  std::optional<std::string_view> handle;
  std::optional<std::string_view> pds;
};
const ReadCase kReads[] = {
    {R"({"id":"did:plc:abc"})", nullopt, nullopt},
    {R"({"id":""})", nullopt, nullopt},
    {R"({"id":"x","alsoKnownAs":["at://alice.example","at://bob.example"]})", "alice.example",
     nullopt},
    {R"({"id":"x","alsoKnownAs":["https://alice.example","at://bob.example"]})",
     "https://alice.example", nullopt},
    {R"({"id":"x","alsoKnownAs":[5,"at://alice.example"]})", "alice.example", nullopt},
    {R"({"id":"x","alsoKnownAs":["at://"]})", "", nullopt},
    {R"({"id":"x","alsoKnownAs":["at://at://a.example"]})", "at://a.example", nullopt},
    {R"({"id":"x","alsoKnownAs":"at://alice.example"})", nullopt, nullopt},
    {R"({"id":"x","service":[{"id":"#atproto_pds","serviceEndpoint":"https://one.example"},)"
     R"({"id":"#atproto_pds","serviceEndpoint":"https://two.example"}]})",
     nullopt, "https://one.example"},
    {R"({"id":"x","service":[{"id":"#atproto_pds","serviceEndpoint":{"uri":"https://a"}}]})",
     nullopt, ""},
    {R"({"id":"x","service":[{"id":"#atproto_pds","serviceEndpoint":["https://a"]}]})", nullopt,
     ""},
    {R"({"id":"x","service":[{"id":"#atproto_pds"}]})", nullopt, ""},
    {R"({"id":"x","service":[{"id":"#atproto_pds_extra","serviceEndpoint":"https://a"}]})",
     nullopt, nullopt},
    {R"({"id":"x","service":[{"id":"did:plc:abc#atproto_pds","serviceEndpoint":"https://a"}]})",
     nullopt, "https://a"},
    {R"({"id":"x","service":[{"type":"AtprotoPersonalDataServer","serviceEndpoint":"https://a"},)"
     R"({"id":5,"serviceEndpoint":"https://b"},"#atproto_pds",)"
     R"({"id":"#atproto_pds","serviceEndpoint":"https://c"}]})",
     nullopt, "https://c"},
    {R"({"id":"x","service":[{"id":"#atproto_pds","type":"Other","serviceEndpoint":"http://a"}]})",
     nullopt, "http://a"},
    {R"({"id":"x","service":{"id":"#atproto_pds","serviceEndpoint":"https://a"}})", nullopt,
     nullopt},
};

TEST(DidDocumentParse, ReadsHandleAndPdsLeniently) {
  for (auto [text, handle, pds] : kReads) {
    auto doc = DidDocument::parse(text);
    // ASSERT stops here because doc is dereferenced below.
    ASSERT_TRUE(doc) << text << ": " << doc.error();
    EXPECT_EQ(doc->handle(), handle) << text;
    EXPECT_EQ(doc->pdsEndpoint(), pds) << text;
  }
}

// Mixes good entries with a bool, a number and an object lacking an id, to show that a bad entry
// is dropped without ending the list or the parse.
TEST(DidDocumentParse, CopiesEveryUsableEntryInOrder) {
  std::string text = R"({"id":"did:plc:abc","alsoKnownAs":["at://a.example",true,"b"],)"
                     R"("verificationMethod":[{"id":"#atproto","type":"Multikey",)"
                     R"("controller":"did:plc:abc","publicKeyMultibase":"zQ3sh"},)"
                     R"({"type":"no id"},7,{"id":"#other","controller":1}],)"
                     R"("service":[{"id":"#atproto_pds","type":"AtprotoPersonalDataServer",)"
                     R"("serviceEndpoint":"https://pds.example"}],"extra":{"id":1}})";
  auto doc = DidDocument::parse(text);
  ASSERT_TRUE(doc);
  text.assign(text.size(), ' ');  // nothing may still point into the body
  EXPECT_EQ(doc->id, "did:plc:abc");
  EXPECT_EQ(doc->handles, (std::vector<std::string>{"a.example", "b"}));
  // Four entries go in: the one without an id and the number 7 are dropped.
  ASSERT_EQ(doc->verification_methods.size(), 2u);
  EXPECT_EQ(doc->verification_methods[0].id, "#atproto");
  EXPECT_EQ(doc->verification_methods[0].type, "Multikey");
  EXPECT_EQ(doc->verification_methods[0].controller, "did:plc:abc");
  EXPECT_EQ(doc->verification_methods[0].public_key_multibase, "zQ3sh");
  EXPECT_EQ(doc->verification_methods[1].id, "#other");
  // A controller that is not a string leaves the field empty but keeps the entry.
  EXPECT_EQ(doc->verification_methods[1].controller, "");
  ASSERT_EQ(doc->services.size(), 1u);
  EXPECT_EQ(doc->services[0].type, "AtprotoPersonalDataServer");
  EXPECT_EQ(doc->pdsEndpoint(), "https://pds.example");
}

// parseValue takes a tree the caller has already read, and must give the same kind of owning
// document as parse.
TEST(DidDocumentParse, ParsesAnAlreadyReadTree) {
  auto root = json::parse(R"({"id":"did:web:a.example","alsoKnownAs":["at://a.example"]})");
  ASSERT_TRUE(root);
  auto doc = DidDocument::parseValue(*root);
  ASSERT_TRUE(doc);
  *root = json::Document();
  // The tree was just replaced by an empty one, so these reads hold only if doc has its own
  // strings.
  EXPECT_EQ(doc->id, "did:web:a.example");
  EXPECT_EQ(doc->handle(), "a.example");
}

}  // namespace
}  // namespace kelvarin
