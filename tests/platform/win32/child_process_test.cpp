// The one way to run a child program: what the options say reaches the child, through both
// ways of starting it (plain, and with steps before the exec), and the owner leaves nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "win32/child_process.h"
#include "win32/unique_fd.h"

namespace {

struct Way {
  const char* name;
  bool forked;  // die_with_parent makes the runner start and prepare the child itself
};
const Way kWays[] = {{"plain", false}, {"prepared", true}};

win32::ChildOptions OptionsFor(const Way& way, std::vector<std::string> argv) {
  win32::ChildOptions o;
  o.argv = std::move(argv);
  o.die_with_parent = way.forked;
  return o;
}

// Runs the child to its end with stdout on a pipe; gives what it wrote and its wait status.
std::string RunAndRead(win32::ChildOptions o, int* status = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  win32::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  o.stdout_fd = writeEnd.get();
  win32::ChildProcess child;
  const int rc = child.Start(o);
  writeEnd.reset();
  if (rc != 0) return "start failed: " + std::to_string(rc);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(readEnd.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  const int s = child.Wait();
  if (status) *status = s;
  return out;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/PID/status as the child printed it ("SigBlk:\t0000...").
std::string Field(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":");
  if (at == std::string::npos) return {};
  const std::size_t end = status.find('\n', at);
  std::string value = status.substr(at + name.size() + 1, end - at - name.size() - 1);
  value.erase(0, value.find_first_not_of(" \t"));
  return value;
}

}  // namespace

TEST(ChildProcess, ArgumentsEnvironmentFolderAndDescriptorsReachTheChild) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  ::setenv("LP_CHILD_KEPT", "kept", 1);
  ::setenv("LP_CHILD_REPLACED", "old", 1);
  // A descriptor of ours without close-on-exec must not reach the child.
  win32::UniqueFd leak(::open("/dev/null", O_RDONLY));
  ASSERT_GE(leak.get(), 3);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    win32::ChildOptions o = OptionsFor(way, {"sh", "-c",
                                             "printf '%s|%s|%s|%s|' \"$0\" \"$LP_CHILD_KEPT\" \"$LP_CHILD_REPLACED\" \"$(pwd)\";"
                                             " cat; exec ls /proc/self/fd",
                                             "zero"});
    o.search_path = true;
    o.extra_env = {"LP_CHILD_REPLACED=new"};
    o.directory = folder;
    int status = -1;
    // stdin is /dev/null (cat ends at once); the descriptors are 0, 1, 2 and the one ls opens
    // for the folder.
    EXPECT_EQ(RunAndRead(o, &status), "zero|kept|new|" + folder + "|0\n1\n2\n3\n");
    EXPECT_EQ(win32::ExitCodeOf(status), 0);
  }
  ::unsetenv("LP_CHILD_KEPT");
  ::unsetenv("LP_CHILD_REPLACED");
}

TEST(ChildProcess, HandedOnDescriptorsReachTheChildInTheirOrder) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("lp-child-fds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto fileWith = [&](const char* name, const char* text) {
    const std::string path = (folder / name).string();
    win32::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_EQ(::write(out.get(), text, 1), 1);
    return win32::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  };
  // Opened in one order, handed on in the other: each must land on its own number even when
  // ours already holds the number another is to take.
  win32::UniqueFd first = fileWith("a", "A"), second = fileWith("b", "B");
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(::lseek(first.get(), 0, SEEK_SET), 0);
    ASSERT_EQ(::lseek(second.get(), 0, SEEK_SET), 0);
    win32::ChildOptions o = OptionsFor(way, {"sh", "-c", "cat <&3; cat <&4; echo; exec ls /proc/self/fd"});
    o.search_path = true;
    o.extra_fds = {second.get(), first.get()};
    int status = -1;
    // 0, 1, 2, the two handed on, and the one ls opens for the folder.
    EXPECT_EQ(RunAndRead(o, &status), "BA\n0\n1\n2\n3\n4\n5\n");
    EXPECT_EQ(win32::ExitCodeOf(status), 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

TEST(ChildProcess, TheChildStartsWithNoSignalBlockedAndTheNamedSignalsAtTheirDefault) {
  // Ours: SIGUSR1 blocked in this thread, SIGUSR2 ignored in the process.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    win32::ChildOptions o = OptionsFor(way, {"/bin/cat", "/proc/self/status"});
    o.default_signals = {SIGUSR2};
    const std::string status = RunAndRead(o);
    EXPECT_EQ(Field(status, "SigBlk"), "0000000000000000");
    const unsigned long long ignored = std::strtoull(Field(status, "SigIgn").c_str(), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGUSR2 - 1)), 0u) << Field(status, "SigIgn");
  }
  ::sigaction(SIGUSR2, &previous, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(ChildProcess, LimitsReachTheChildAndTheCpuLimitEndsIt) {
  win32::ChildOptions o;
  o.argv = {"/bin/sh", "-c", "ulimit -v; ulimit -t"};
  o.address_space_bytes = 256ull << 20;
  o.cpu_seconds = 7;
  EXPECT_EQ(RunAndRead(o), "262144\n7\n");

  // A child that spins is ended by its CPU limit, after about that much CPU time.
  const double before = ChildrenCpuSeconds();
  win32::ChildOptions spin;
  spin.argv = {"/bin/sh", "-c", "while :; do :; done"};
  spin.cpu_seconds = 1;
  spin.default_signals = {SIGXCPU};
  win32::ChildProcess child;
  ASSERT_EQ(child.Start(spin), 0);
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXCPU);
  EXPECT_LT(ChildrenCpuSeconds() - before, 3.0);
}

// A child prepared by the runner (limits, death with the parent) borrows the program's memory
// until its exec instead of copying its page tables: the program's own pages are not made
// copy-on-write, so writing them again after a start takes no fault each. A program holding
// hundreds of megabytes then starts a child as cheaply as a small one.
TEST(ChildProcess, APreparedStartLeavesTheProgramsMemoryAsItWas) {
  constexpr std::size_t kBytes = 64u << 20;
  void* block = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  ::madvise(block, kBytes, MADV_NOHUGEPAGE);  // one fault a page, so the count is the page count
  auto* bytes = static_cast<volatile char*>(block);
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto touch = [&](char value) {
    for (std::size_t i = 0; i < kBytes; i += static_cast<std::size_t>(page)) bytes[i] = value;
  };
  const auto minorFaults = [] {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  touch(1);
  win32::ChildOptions o;
  o.argv = {"/bin/true"};
  o.address_space_bytes = 256ull << 20;
  o.no_core_file = true;
  win32::ChildProcess child;
  ASSERT_EQ(child.Start(o), 0);
  EXPECT_EQ(win32::ExitCodeOf(child.Wait()), 0);
  const long before = minorFaults();
  touch(2);
  const long pages = static_cast<long>(kBytes) / page;
  EXPECT_LT(minorFaults() - before, pages / 4) << "the start made the program's pages copy-on-write";
  ::munmap(block, kBytes);
}

TEST(ChildProcess, AProgramThatCannotStartGivesItsErrorAndLeavesNoChild) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    win32::ChildProcess child;
    EXPECT_EQ(child.Start(OptionsFor(way, {"/nonexistent/program"})), ENOENT);
    win32::ChildOptions searched = OptionsFor(way, {"lp-no-such-program-anywhere"});
    searched.search_path = true;
    EXPECT_EQ(child.Start(searched), ENOENT);
    win32::ChildOptions notExecutable = OptionsFor(way, {"/dev/null"});
    EXPECT_EQ(child.Start(notExecutable), EACCES);
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(ChildProcess, TheOwnerEndsAndReapsTheChild) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    pid_t pid = -1;
    {
      win32::ChildProcess child;
      ASSERT_EQ(child.Start(OptionsFor(way, {"/bin/sleep", "1000"})), 0);
      pid = child.pid();
      win32::ChildProcess moved = std::move(child);
      EXPECT_FALSE(child.Running());
      EXPECT_EQ(moved.pid(), pid);
    }
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "reaped";
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(ChildProcess, AChildThatDiesWithItsParentEndsWithTheThreadThatStartedIt) {
  win32::ChildProcess child;
  int rc = -1;
  std::thread([&] {
    win32::ChildOptions o;
    o.argv = {"/bin/sleep", "1000"};
    o.die_with_parent = true;
    rc = child.Start(o);
  }).join();
  ASSERT_EQ(rc, 0);
  // Room for a machine far slower than a quiet one; a child still there then fails the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  int status = 0;
  while (!child.TryWait(status)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child outlived the thread";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}
