/*
 * Tracks one secret-service daemon by pid, signals it, and polls the session bus to see whether
 * its name came or went. The pid comes from the environment or from a spawn in restart(), and an
 * ownership flag tells the two apart, because waitpid works only on a child of this process.
 * restart() goes through kill() first, so two daemons are not tracked at once. stop() and resume()
 * just send a signal and do not look at the bus.
 */
#include "tests/support/keyring_daemon.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelvarin::testing {
namespace {

constexpr std::string_view kPassword = "kelvarin-test-keyring";
constexpr int kPolls = 100;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

bool serviceOnBus() {
  FILE* out = popen(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null",
      "r");
  if (out == nullptr) return false;
  std::string text;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  pclose(out);
  // A failed dbus-send prints no such text, so an unreachable bus reads as "not present".
  return text.find("boolean true") != std::string::npos;
}

// 100 polls with 100 ms between them give about 10 s of sleeping; the run time of each dbus-send
// comes on top.
bool waitForBus(bool present) {
  for (int i = 0; i < kPolls; ++i) {
    if (serviceOnBus() == present) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

}  // namespace

KeyringDaemon::KeyringDaemon() {
  // Without the variable pid_ stays -1, and text that is not a number becomes 0; both count as no
  // daemon.
  if (const char* pid = std::getenv("KELVARIN_KEYRING_DAEMON_PID")) pid_ = static_cast<pid_t>(std::atoi(pid));
}

KeyringDaemon::~KeyringDaemon() {
  if (!owned_ || pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  // A stopped process acts on SIGTERM only once continued, so without the SIGCONT before it this
  // wait would hang after stop().
  waitpid(pid_, nullptr, 0);
}

bool KeyringDaemon::kill() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGKILL);
  if (owned_) waitpid(pid_, nullptr, 0);
  // Forgotten before polling, so that no later signal can reach a process that was given the same
  // pid.
  pid_ = -1;
  owned_ = false;
  return waitForBus(false);
}

bool KeyringDaemon::restart() {
  if (pid_ > 0 && !kill()) return false;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  // If the child kept the write end, its stdin would never reach end of file.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char arg0[] = "gnome-keyring-daemon", arg1[] = "--foreground", arg2[] = "--unlock", arg3[] = "--components=secrets";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, arg0, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (spawned != 0) {
    close(pipe_fds[1]);
    return false;
  }
  ssize_t written = write(pipe_fds[1], kPassword.data(), kPassword.size());
  // End of file tells the daemon that the password is complete, so this must come before waiting
  // for the bus.
  close(pipe_fds[1]);
  // Recorded even if the write or the wait below fails, so the destructor or the next kill() still
  // ends the child.
  pid_ = pid;
  owned_ = true;
  return written == static_cast<ssize_t>(kPassword.size()) && waitForBus(true);
}

void KeyringDaemon::stop() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void KeyringDaemon::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool KeyringDaemon::lockCollection() {
  return std::system(
             "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
             "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login "
             ">/dev/null 2>&1") == 0;
}

}  // namespace kelvarin::testing
