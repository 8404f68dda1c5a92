/*
 * Runs a Node script that signs in through a browser, and reads the URL it prints on standard
 * output. signInInBrowser builds the child's environment and arguments, spawns it, collects its
 * output against a deadline, reaps it, and turns the exit status into either the URL or a reason
 * in `problem`. queryParam works on such a URL without any process: it finds the raw pair by name
 * and hands the value to percentDecode.
 */
#include "tests/peers/browser_sign_in.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

extern char** environ;

namespace kelvarin::testing {
namespace {

// The driver gives up by itself sooner; this only guards against one that hangs.
constexpr auto kDriverDeadline = std::chrono::seconds(120);

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int hi = -1, lo = -1;
    // Both digits must exist and be hex, or the "%" is kept as it stands: "%2F" gives 2 * 16 + 15
    // = 47, a "/", while "%zz" and a trailing "%2" pass through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && (hi = hexDigit(text[i + 1])) >= 0 &&
        (lo = hexDigit(text[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

}  // namespace

std::string queryParam(const std::string& url, const std::string& name) {
  size_t q = url.find('?');
  if (q == std::string::npos) return {};
  std::string_view query = std::string_view(url).substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    size_t eq = pair.find('=');
    // Names are compared undecoded and the first match wins. A pair without "=" needs its own
    // case: eq + 1 would wrap to 0 and return the name as its value.
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    // The last pair has no "&" after it, and substr past the end would throw.
    query = pair.size() == query.size() ? std::string_view{} : query.substr(pair.size() + 1);
  }
  return {};
}

std::string signInInBrowser(const std::string& authorization_url, const std::string& redirect_uri,
                            const std::string& handle, const std::string& password, std::string& problem) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("NODE_PATH=")) env_text.emplace_back(*e);
  env_text.push_back(std::string("NODE_PATH=") + KELVARIN_PEERS_MODULES);
  std::vector<char*> envp;
  // Pointers are taken once env_text is complete, since a later push_back could move the strings
  // they point into.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text = {"node", KELVARIN_SIGNIN_DRIVER, authorization_url, redirect_uri, handle,
                                        password};
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) {
    problem = "no pipe";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see the end of the output after the
  // child exits.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    problem = "cannot start node";
    return {};
  }

  std::string printed;
  const auto deadline = std::chrono::steady_clock::now() + kDriverDeadline;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked before poll because a negative timeout would make poll wait forever.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timed_out) kill(pid, SIGKILL);  // the one process started here
  int status = 0;
  waitpid(pid, &status, 0);
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
  // A killed driver fails the exit check too, so the timeout is tested first to give the more
  // exact reason.
  if (timed_out) problem = "the browser driver did not finish";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) problem = "the browser driver failed (see its lines above)";
  // `problem` is written on failure and never cleared here, so the caller must pass it in empty;
  // leftover text would discard a good URL.
  return problem.empty() ? printed : std::string();
}

}  // namespace kelvarin::testing
