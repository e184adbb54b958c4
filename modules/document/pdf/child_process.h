#pragma once
// A child process we started: ended (SIGKILL) and reaped when the owner lets go of it.
#include <sys/types.h>

#include <string>
#include <vector>

namespace docpdf {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with argv (argv[0] included) and extra environment entries; its stdin
  // and stderr are /dev/null and its stdout is a pipe read through ReadFd(). Returns an
  // errno value, 0 on success.
  int Start(const std::string& program, const std::vector<std::string>& argv,
            const std::vector<std::string>& extraEnv);
  int ReadFd() const { return readFd_; }
  void Kill();
  // Waits for the end; returns the wait status, or -1 when there was no child.
  int Wait();

 private:
  pid_t pid_ = -1;
  int readFd_ = -1;
};

}  // namespace docpdf
