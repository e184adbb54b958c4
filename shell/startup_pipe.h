#pragma once
// The start-up animation pipe: the program is the server and only writes lines
// ("progress:N", "state:TEXT", "exit:") to the one local client of the user that may have
// connected. Without a client the lines are lost. The pipe is an AF_UNIX stream socket
// named "Lumapack.pipe" in the runtime folder.
#include <string>

#include "win32/unique_fd.h"

class StartupAnimationPipe {
 public:
  // The process-wide pipe, created on first use.
  static StartupAnimationPipe& Instance();
  // The pipe's socket path for the user; empty when the runtime folder is unusable.
  static std::wstring DefaultPath();

  // Listens at path unless another live server holds it (then every write is lost).
  explicit StartupAnimationPipe(const std::wstring& path);
  StartupAnimationPipe(const StartupAnimationPipe&) = delete;
  StartupAnimationPipe& operator=(const StartupAnimationPipe&) = delete;
  ~StartupAnimationPipe();

  void WriteProgress(int value);        // "progress:" + max(value, 0) + LF
  void WriteState(std::string text);    // "state:" + UTF-8 text + LF
  void Finish();                        // "exit:" + LF; the pipe stays open
  bool IsListening() const { return listen_.valid(); }

 private:
  void WriteLine(const std::string& line);
  bool TakeClient();

  std::string path_;
  win32::UniqueFd listen_;
  win32::UniqueFd client_;
};
