#include "win32/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

extern char** environ;

namespace win32 {
namespace {

// A name without '/' looked up in PATH; empty when no such program is there.
std::string Resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate.append(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& add : extra) {
      const std::size_t eq = add.find('=');
      if (eq != std::string::npos && entry.compare(0, eq + 1, add, 0, eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Tells the parent why the child could not start, and ends the child.
[[noreturn]] void Fail(int reportFd, int error) {
  while (::write(reportFd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void SetLimit(int resource, std::uint64_t value, bool hardToo) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return;
  rlim_t wanted = static_cast<rlim_t>(value);
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
  limit.rlim_cur = wanted;
  if (hardToo) limit.rlim_max = wanted;
  ::setrlimit(resource, &limit);
}

// Between vfork and exec, on the parent's memory: async-signal-safe calls only, everything
// made before the vfork, nothing written that the parent reads.
[[noreturn]] void RunChild(const ChildOptions& o, pid_t parent, int reportFd, const char* program, char** argv,
                           char** envp) {
  // A handler is the parent's code on the parent's memory: the child takes the default action
  // for every handled signal before it lets any signal in.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) continue;
    action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
  }
  if (o.die_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) Fail(reportFd, ECHILD);
  for (int sig : o.default_signals) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (o.own_process_group) ::setpgid(0, 0);
  if (o.address_space_bytes != 0) SetLimit(RLIMIT_AS, o.address_space_bytes, true);
  if (o.cpu_seconds != 0) SetLimit(RLIMIT_CPU, o.cpu_seconds, false);
  if (o.no_core_file) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  // Every descriptor to be placed first moves above the numbers it and the others are to take.
  const int base = 3 + static_cast<int>(o.extra_fds.size());
  if (reportFd < base) reportFd = ::fcntl(reportFd, F_DUPFD_CLOEXEC, base);
  if (reportFd < 0) ::_exit(127);
  const int wanted[3] = {o.stdin_fd, o.stdout_fd, o.stderr_fd};
  int source[3];
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] == ChildOptions::kSameFd) {
      source[i] = -1;
      continue;
    }
    source[i] = wanted[i] >= 0 ? wanted[i] : ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    if (source[i] < 0) Fail(reportFd, errno);
    if (source[i] < base) source[i] = ::fcntl(source[i], F_DUPFD, base);
    if (source[i] < 0) Fail(reportFd, errno);
  }
  int extra[ChildOptions::kMaxExtraFds];
  for (std::size_t k = 0; k < o.extra_fds.size(); ++k) {
    extra[k] = ::fcntl(o.extra_fds[k], F_DUPFD, base);
    if (extra[k] < 0) Fail(reportFd, errno);
  }
  for (int i = 0; i < 3; ++i)
    if (source[i] >= 0 && ::dup2(source[i], i) < 0) Fail(reportFd, errno);
  for (std::size_t k = 0; k < o.extra_fds.size(); ++k)
    if (::dup2(extra[k], 3 + static_cast<int>(k)) < 0) Fail(reportFd, errno);
  // Nothing else of ours reaches the program; the report pipe closes with the exec.
  if (::close_range(static_cast<unsigned>(base), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = base; fd < 65536; ++fd)
      if (fd != reportFd) ::close(fd);
  }
  if (!o.directory.empty() && ::chdir(o.directory.c_str()) != 0) Fail(reportFd, errno);
  ::execve(program, argv, envp);
  Fail(reportFd, errno);
}

// The plain case, without limits, death with the parent or handed-on descriptors, goes through
// posix_spawn.
int Spawn(const ChildOptions& o, const char* program, char** argv, char** envp, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  const int wanted[3] = {o.stdin_fd, o.stdout_fd, o.stderr_fd};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] >= 0) ::posix_spawn_file_actions_adddup2(&actions, wanted[i], i);
    else if (wanted[i] != ChildOptions::kSameFd) ::posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!o.directory.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, o.directory.c_str());
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : o.default_signals) sigaddset(&defaults, sig);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  if (o.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&attr, 0);
  }
  ::posix_spawnattr_setflags(&attr, flags);
  const int rc = ::posix_spawn(&pid, program, &actions, &attr, argv, envp);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill(SIGKILL);
    Wait();
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) {
      Kill(SIGKILL);
      Wait();
    }
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

int ChildProcess::Start(const ChildOptions& options) {
  if (pid_ > 0) return EBUSY;
  if (options.argv.empty() || options.extra_fds.size() > ChildOptions::kMaxExtraFds) return EINVAL;
  const std::string& named = options.program.empty() ? options.argv[0] : options.program;
  if (named.empty()) return EINVAL;
  const std::string program = options.search_path ? Resolve(named) : named;
  if (program.empty()) return ENOENT;
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = Environment(options.extra_env);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);

  if (!options.die_with_parent && options.address_space_bytes == 0 && options.cpu_seconds == 0 && !options.no_core_file &&
      options.extra_fds.empty()) {
    pid_t pid = -1;
    const int rc = Spawn(options, program.c_str(), argv.data(), envp.data(), pid);
    if (rc != 0) return rc;
    pid_ = pid;
    return 0;
  }

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  // The child borrows this process's memory until its exec, so a start costs the same however
  // much memory the program holds: a fork copied the page tables of every mapping, and each
  // later write of the program took a fault to copy its page. Every signal stays blocked until
  // the child has set its own actions.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) RunChild(options, parent, report[1], program.c_str(), argv.data(), envp.data());
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return forkError;
  }
  int error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  pid_ = pid;
  if (n == static_cast<ssize_t>(sizeof error)) {
    Wait();
    return error != 0 ? error : EIO;
  }
  return 0;
}

void ChildProcess::Kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return got < 0 ? -1 : status;
}

bool ChildProcess::TryWait(int& status) {
  if (pid_ <= 0) return false;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_ || (got < 0 && errno != EINTR)) {
    if (got < 0) status = -1;
    pid_ = -1;
    return true;
  }
  return false;
}

pid_t ChildProcess::Release() { return std::exchange(pid_, -1); }

int ExitCodeOf(int status) {
  if (status < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace win32
