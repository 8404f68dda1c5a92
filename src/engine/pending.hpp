// The OAuth sign-in in progress: what oauthComplete needs of the oauthBegin that started it. It
// lives only in the engine's memory, never in the store, and never expires by time. Move-only;
// the PKCE verifier and the DPoP secret are zeroed when the record is released.
#pragma once

#include "platform/secret.hpp"

#include <string>

namespace kelvarin {

struct Pending {
  std::string state;   // sent with the pushed request (22 characters)
  Secret verifier;     // PKCE code verifier (43 characters)
  std::string did;     // from the identity lookup
  std::string handle;  // from the identity lookup
  std::string pds_host;
  std::string issuer;  // from discovery
  std::string token_endpoint;
  std::string revocation_endpoint;  // empty when the server names none
  std::string client_id;            // as sent in the pushed request
  std::string redirect_uri;         // as the game gave it
  std::string scope;                // as asked for
  std::string as_nonce;             // the authorization server's nonce after the pushed request
  Secret dpop_secret;               // 32-byte P-256 secret the tokens will be bound to
};

}  // namespace kelvarin
