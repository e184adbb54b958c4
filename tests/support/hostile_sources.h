#pragma once
// Sources no module can read as a file, made in a test: a FIFO named like the module's kind,
// and a copy of a real file under a name whose bytes are not UTF-8. A load that gets stuck on
// a FIFO is freed after the limit (a writer opens and closes it, the reader sees its end), so
// a failing test ends instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/message_pump.h"
#include "win32/text.h"

namespace testsupport {

inline bool MakeFifo(const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }

// A name with a byte that is not UTF-8: stem + 0xFF + "." + ext.
inline std::filesystem::path NonUtf8Name(const std::filesystem::path& folder, const std::string& stem,
                                         const std::string& ext) {
  std::string name = stem;
  name += '\xff';
  name += '.';
  name += ext;
  return folder / name;
}

// The path as the program receives it from the file system (readdir, a drop, a file dialog):
// each byte that is not UTF-8 already turned into U+FFFD.
inline std::wstring AsReceived(const std::filesystem::path& p) { return win32::Utf8ToWideStr(p.string()); }

// Every entry below root, with its size, to tell that nothing was written.
inline std::set<std::string> TreeOf(const std::filesystem::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    std::string entry = it->path().string();
    std::error_code sizeEc;
    if (it->is_regular_file(sizeEc)) {
      entry += ' ';
      entry += std::to_string(std::filesystem::file_size(it->path(), sizeEc));
    }
    out.insert(entry);
  }
  return out;
}

// Runs load on a thread of its own while this thread serves the window loop until reported
// says the batch ended. True when that happened within limit. Past the limit the FIFOs are
// opened for writing until the thread ends, so a reader stuck on one is let go.
inline bool LoadWithin(const std::function<void()>& load, const std::function<bool()>& reported,
                       const std::vector<std::filesystem::path>& fifos, std::chrono::milliseconds limit) {
  std::atomic<bool> finished{false};
  std::thread loader([&] {
    load();
    finished = true;
  });
  const bool inTime = PumpUntil([&] { return reported(); }, limit);
  while (!finished.load()) {
    for (const auto& f : fifos) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    PumpUntil([] { return false; }, std::chrono::milliseconds(10));
  }
  loader.join();
  // A batch that ended only after the FIFOs were freed still has its report to serve.
  PumpUntil([&] { return reported(); }, std::chrono::milliseconds(2000));
  return inTime;
}

// Runs call on a thread of its own while a FIFO nobody writes to sits at each of fifos. True
// when the call ended by itself within the backstop: no writer was ever needed. The backstop is
// only there so that a failing test ends: past it the FIFOs are opened for writing until the
// call ends.
inline bool EndsWithoutAWriter(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos,
                               std::chrono::seconds backstop = std::chrono::seconds(300)) {
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  std::thread caller([&] {
    call();
    ended.set_value();
  });
  const bool byItself = end.wait_for(backstop) == std::future_status::ready;
  while (end.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    for (const auto& f : fifos) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  caller.join();
  return byItself;
}

}  // namespace testsupport
