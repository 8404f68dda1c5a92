#include "keychain/libsecret_connection.hpp"

#include <libsecret/secret.h>

namespace kelvarin::keychain::libsecret {

void reconnect() { secret_service_disconnect(); }

}  // namespace kelvarin::keychain::libsecret
