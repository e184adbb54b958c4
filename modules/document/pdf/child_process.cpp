/*
 * Starts a program with posix_spawn, with its stdout on a pipe whose read end the object keeps and
 * its stdin and stderr opened on /dev/null. The child's environment is the parent's, minus each
 * entry whose name an extra entry repeats, followed by the extras. The destructor kills and reaps
 * a child that is still recorded, then closes the read end. Wait clears the pid, so any later Kill
 * or Wait does nothing.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace docpdf {

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    Wait();
  }
  if (readFd_ >= 0) ::close(readFd_);
}

int ChildProcess::Start(const std::string& program, const std::vector<std::string>& argv,
                        const std::vector<std::string>& extraEnv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : extraEnv) {
      auto eq = extra.find('=');
      // The names are compared up to and including '=', so "TMPDIR=/w" replaces "TMPDIR=/tmp" but
      // leaves "TMPDIRS=/a" in place.
      if (entry.compare(0, eq + 1, extra, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argvPtr, envPtr;
  for (const auto& a : argv) argvPtr.push_back(const_cast<char*>(a.c_str()));
  argvPtr.push_back(nullptr);
  for (const auto& e : env) envPtr.push_back(const_cast<char*>(e.c_str()));
  envPtr.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on fd 1, so the child keeps its stdout while both pipe ends from
  // pipe2 close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPtr.data(), envPtr.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return rc;
  }
  pid_ = pid;
  readFd_ = fds[0];
  return 0;
}

void ChildProcess::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // waitpid is retried while a signal interrupts it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

}  // namespace docpdf
