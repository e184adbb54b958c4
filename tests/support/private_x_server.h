#pragma once
// A private X server (Xvfb) for one test, so that the windows and the pointer it sees are its
// own even when other tests share the suite's display.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class PrivateXServer {
 public:
  // screen as Xvfb takes it ("800x600x24"); the server has patienceMs to name its display.
  PrivateXServer(const char* screen, int patienceMs) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                     "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (rc == 0 && number.find('\n') == std::string::npos && ::poll(&pfd, 1, patienceMs) > 0) {
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (rc != 0) pid_ = 0;
    // Appended, not built with ":" + …: GCC 12 warns (-Wrestrict) about the operator's inlined copy.
    if (const auto end = number.find('\n'); end != std::string::npos) name_.append(":").append(number, 0, end);
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  const std::string& name() const { return name_; }  // ":N"; empty when no server started

 private:
  pid_t pid_ = 0;
  std::string name_;
};

}  // namespace testsupport
