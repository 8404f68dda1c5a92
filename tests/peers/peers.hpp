// The reference PDS and PLC directory for end-to-end tests: started on loopback ports chosen at
// run time, with fresh state, and stopped by the PID this helper started. Failures throw
// std::runtime_error, which GoogleTest reports as the test's failure.
//
//   auto peers = testing::Peers::start();
//   auto alice = peers->createAccount("alice");
//   engine.configure(peers->pdsUrl(), service);
//   engine.login(alice.handle, alice.app_password);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelvarin::testing {

struct PeerAccount {
  std::string did;
  std::string handle;         // NAME.test
  std::string password;       // the account's own password
  std::string app_password;   // made for it right after creation
};

class Peers {
 public:
  // Waits a bounded time for both servers to listen.
  static std::unique_ptr<Peers> start();
  // Peers that tests/peers/start runs already (the demo's); never stopped from here.
  static std::unique_ptr<Peers> attach(std::string pds_url, std::string plc_url);
  ~Peers();  // SIGTERM, a bounded wait, then SIGKILL
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  // The PDS as it names itself ("http://localhost:PORT"), and the same server by address.
  const std::string& pdsUrl() const { return pds_url_; }
  std::string pdsAddressUrl() const;
  const std::string& plcUrl() const { return plc_url_; }

  PeerAccount createAccount(std::string_view name);

  // An access token for `did` signed with the server's own secret, expiring at `exp` (Unix s).
  std::string mintAccessToken(std::string_view did, int64_t exp) const;

 private:
  Peers() = default;

  pid_t pid_ = -1;
  std::string pds_url_;
  std::string plc_url_;
  std::string jwt_secret_;
  uint16_t pds_port_ = 0;
};

// POSTs a JSON body to the loopback URL and answers the status and body; for test set-up only.
struct PostAnswer {
  long status = 0;
  std::string body;
};
PostAnswer postJson(const std::string& url, std::string_view body, std::string_view bearer = {});

}  // namespace kelvarin::testing
