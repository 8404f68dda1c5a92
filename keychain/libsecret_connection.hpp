// libsecret keeps one connection to the Secret Service for the whole process. It does not notice
// when the daemon behind it restarts: every later call fails on the old connection.
#pragma once

namespace kelvarin::keychain::libsecret {

// Drops the process's connection; the next call opens a new one. The caller makes sure no other
// keychain call of ours is running.
void reconnect();

}  // namespace kelvarin::keychain::libsecret
