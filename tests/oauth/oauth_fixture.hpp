// A loopback authorization server or PDS, the HTTP client of one operation and a P-256 key made
// by OpenSSL: what every request test of the OAuth client starts from.
#pragma once

#include "platform/io/io.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "src/engine/oauth.hpp"
#include "tests/crypto/openssl_reference.hpp"
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::oauth::testing {

inline crypto::Keypair freshKey() {
  auto reference = crypto::testing::generateKey(crypto::KeyType::p256);
  return *crypto::Keypair::fromSecretKey(crypto::KeyType::p256, reference.secret);
}

class OAuthServerTest : public ::testing::Test {
 protected:
  kelvarin::testing::HttpServer server;
  io::Io io;
  Client client{io, kUserAgent};
  crypto::Keypair keypair = freshKey();

  // The proof of the index-th request received.
  std::string proofOf(size_t index) const {
    auto requests = server.requests();
    if (index >= requests.size()) return {};
    return requests[index].header("DPoP").value_or("");
  }
};

}  // namespace kelvarin::oauth::testing
