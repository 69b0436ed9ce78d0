// SPDX-License-Identifier: MIT
#include "resolver/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

// The process's own environment, which environmentWith copies.
extern char** environ;

namespace vumbrel::resolver {

namespace {

// Our environment with `overrides` in place of the entries of the same names.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
  // With PATH=/bin and HOME=/h in ours and the override "HOME=/x", the result is PATH=/bin then
  // HOME=/x. Entries match on the text before '=', and the overrides go at the end.
  std::vector<std::string> out;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                [&](const std::string& o) { return nameOf(o) == nameOf(entry); });
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         size_t maxOutput, const std::atomic<bool>* cancel,
                         const ProgramSetup& setup) {
  ProgramResult result;
  // An empty argv returns with started == false and nothing spawned.
  if (argv.empty()) return result;
  int out[2];
  // Close-on-exec, so that programs started by other threads do not inherit
  // this pipe and keep it open.
  if (pipe2(out, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!setup.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, setup.workingFolder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new group whose id is its pid, so kill(-pid) later
  // reaches its descendants too.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  // These signals go back to their default action in the child, since an ignored disposition would
  // otherwise carry across exec.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask is inherited across a spawn, so it is emptied for the child to receive signals
  // that the calling thread blocks.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment = environmentWith(setup.environment);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copy of the write end is closed at once, so that read sees end of output when the child
  // and its descendants have closed theirs.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return result;
  }
  result.started = true;

  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    if (cancel && cancel->load()) {
      result.timedOut = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // Short waits, so that a cancel is seen soon.
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    // A poll error other than EINTR ends the reading, as end of output does.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: the program is done or closed it
    // Output past maxOutput is still read and dropped, so the child never blocks on a full pipe.
    // room is 0 once output reaches maxOutput.
    size_t room = maxOutput - std::min(maxOutput, result.output.size());
    result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
  close(out[0]);

  int status = 0;
  bool reaped = false;
  // When output has ended the child may still be running, so it is polled every 10 ms until it
  // exits, the deadline passes or cancel is set.
  while (!result.timedOut && !reaped) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      reaped = true;
    } else if (std::chrono::steady_clock::now() >= deadline || (cancel && cancel->load())) {
      result.timedOut = true;
    } else {
      usleep(10'000);
    }
  }
  if (result.timedOut) {
    // The whole group is killed, and the wait that follows reaps the child so no zombie is left.
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A program killed by a signal, or by us, keeps exitCode -1.
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::string findOnPath(const std::string& name) {
  if (name.empty()) return {};
  // A name containing '/' is checked as given, without searching $PATH.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The test is <= so that a trailing colon yields a final empty entry. "/bin:" tries /bin/name
  // and then ./name.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry stands for the current directory.
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(1, '.');
    candidate += '/';
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace vumbrel::resolver
