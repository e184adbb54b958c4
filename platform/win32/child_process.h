#pragma once
// One way to run a child program: an argument vector (never a shell), the child's standard
// descriptors, resource limits, death with the starting thread, and signal state. The owner
// ends (SIGKILL) and reaps the child when it lets go of it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

struct ChildOptions {
  std::vector<std::string> argv;
  // The program: a path, or a name looked up in PATH when search_path is set; empty: argv[0].
  std::string program;
  bool search_path = false;
  // The child's descriptors 0, 1 and 2: one of ours, kNullFd (/dev/null) or kSameFd (ours of
  // that number). Nothing else of ours reaches the child.
  static constexpr int kNullFd = -1;
  static constexpr int kSameFd = -2;
  int stdin_fd = kNullFd;
  int stdout_fd = kNullFd;
  int stderr_fd = kNullFd;
  // More of our descriptors, handed to the child as 3, 4, ... in this order.
  std::vector<int> extra_fds;
  static constexpr std::size_t kMaxExtraFds = 64;
  // "NAME=value" entries that replace or add to our environment.
  std::vector<std::string> extra_env;
  std::string directory;  // the child's working folder; empty: ours
  bool own_process_group = false;
  // Limits; 0 leaves the limit as it is. cpu_seconds is the soft limit (SIGXCPU); the hard
  // limit stays, so the child may raise its soft limit itself.
  std::uint64_t address_space_bytes = 0;
  unsigned cpu_seconds = 0;
  // No core file (RLIMIT_CORE 0): a child ended by a limit leaves nothing behind.
  bool no_core_file = false;
  // The child is killed when the thread that started it ends (PR_SET_PDEATHSIG, SIGKILL).
  bool die_with_parent = false;
  // The child starts with no signal blocked and these signals at their default action.
  std::vector<int> default_signals;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts a child as the options say; 0, or an errno value (also when the program could not
  // be started: the child's exec error comes back).
  int Start(const ChildOptions& options);

  pid_t pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }
  // Sends a signal to the child while it has not been reaped.
  void Kill(int signal);
  // Waits for the end; the wait status, or -1 when there was no child.
  int Wait();
  // Reaps the child if it has ended; true then, with its wait status.
  bool TryWait(int& status);
  // Lets go of the child without ending or reaping it; gives its pid.
  pid_t Release();

 private:
  pid_t pid_ = -1;
};

// An exit code from a wait status: the code, 128 + signal when killed, -1 otherwise.
int ExitCodeOf(int status);

}  // namespace win32
