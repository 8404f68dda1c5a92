// The throw-away keyring daemon of tests/keyring/with-secret-service, for tests that fault it:
// killed, stopped, locked and started again, always by its pid and on the test's own bus.
#pragma once

#include <sys/types.h>

namespace kelvarin::testing {

class KeyringDaemon {
 public:
  KeyringDaemon();   // the daemon the wrapper started (KELVARIN_KEYRING_DAEMON_PID)
  ~KeyringDaemon();  // stops a daemon this object started
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  bool available() const { return pid_ > 0; }
  // Each waits, at most about 10 s, for the bus to show the change; false when it did not.
  bool kill();
  bool restart();  // a new daemon on the same keyring files, unlocked
  void stop();     // SIGSTOP: calls to it hang until resume()
  void resume();
  bool lockCollection();  // locks the default collection, as a screen locker would

 private:
  pid_t pid_ = -1;
  bool owned_ = false;
};

}  // namespace kelvarin::testing
