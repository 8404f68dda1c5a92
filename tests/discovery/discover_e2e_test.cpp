// Discovery against the reference PDS on loopback: it serves both documents with the plain-http
// issuer "http://localhost:PORT", which only the relaxed mode of loopback test mode accepts.
#include "platform/io/io.hpp"
#include "src/engine/oauth_discovery.hpp"
#include "tests/peers/peers.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kelvarin::oauth {
namespace {

using kelvarin::testing::Peers;

class DiscoveryAgainstPds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peers_ = Peers::start().release(); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }

  static Peers* peers_;
  io::Io io;
};

Peers* DiscoveryAgainstPds::peers_ = nullptr;

TEST_F(DiscoveryAgainstPds, RelaxedModeFindsTheServersOwnEndpoints) {
  const std::string& pds = peers_->pdsUrl();
  for (const std::string& url : {pds, pds + "/"}) {
    SCOPED_TRACE(url);
    auto r = discover(io, url, true);
    ASSERT_TRUE(r) << r.error().name();
    EXPECT_EQ(r->issuer, pds);
    for (const std::string* endpoint : {&r->authorization_endpoint, &r->par_endpoint, &r->token_endpoint,
                                        &r->revocation_endpoint}) {
      EXPECT_TRUE(endpoint->starts_with(pds + "/")) << *endpoint;
    }
    EXPECT_NE(r->par_endpoint, r->token_endpoint);
  }
}

TEST_F(DiscoveryAgainstPds, StrictModeRefusesItsPlainHttpIssuer) {
  auto r = discover(io, peers_->pdsUrl(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "InvalidIssuer");
}

}  // namespace
}  // namespace kelvarin::oauth
