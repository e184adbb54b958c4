/*
 * Reads a process's start time from /proc to form "<pid>-<ticks>" stamps, and uses them to name
 * per-process work folders below a base folder. ReadStartTicks feeds ProcessStampOf,
 * OwnProcessStamp and StampedProcessRunning; RemoveEndedWorkFolders parses each entry name back
 * with ParseProcessStamp and deletes those whose process is no longer running. Where /proc cannot
 * answer, liveness falls back to asking whether the pid alone exists.
 */
#include "foundation/process_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "win32/files.h"
#include "win32/text.h"

namespace {

// kNoProcess only when the stat file is missing or reads empty; any other failure is kUnknown,
// which StampedProcessRunning answers by pid alone.
enum class StartTime { kFound, kNoProcess, kUnknown };

// Field 22 of /proc/<pid>/stat. The command name (field 2) may hold spaces and parentheses,
// so the fields are counted from its last ')'.
StartTime ReadStartTicks(const std::string& statPath, unsigned long long& ticks) {
  const int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? StartTime::kNoProcess : StartTime::kUnknown;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return n == 0 ? StartTime::kNoProcess : StartTime::kUnknown;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  // The last ')' ends the name even when the name holds one: in "7 (a) b) S ..." the fields are
  // counted from after "b)".
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return StartTime::kUnknown;
  std::size_t pos = close + 1;
  // Field 3 (the state) is the first after the name; field 22 is the 20th.
  for (int field = 3; field < 22; ++field) {
    // Each step lands on the space before the next field, so once field 21 is passed pos is the
    // space just before field 22.
    pos = text.find(' ', pos + 1);
    if (pos == std::string_view::npos) return StartTime::kUnknown;
  }
  const char* first = text.data() + pos + 1;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), ticks);
  return ec == std::errc() && end != first ? StartTime::kFound : StartTime::kUnknown;
}

bool ProcMounted() {
  struct stat st {};
  return ::stat("/proc/self/stat", &st) == 0;
}

std::string Utf8Folder(const std::wstring& base) {
  std::string folder = win32::PathToUtf8(base);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string ProcessStampOf(long pid) {
  unsigned long long ticks = 0;
  if (pid <= 0 || ReadStartTicks("/proc/" + std::to_string(pid) + "/stat", ticks) != StartTime::kFound) return {};
  return std::to_string(pid) + '-' + std::to_string(ticks);
}

std::string OwnProcessStamp() {
  unsigned long long ticks = 0;
  // An unreadable stat still gives a stamp, "<pid>-0", so the process always has a name;
  // RemoveEndedWorkFolders keeps that folder by comparing names.
  if (ReadStartTicks("/proc/self/stat", ticks) != StartTime::kFound) ticks = 0;
  return std::to_string(::getpid()) + '-' + std::to_string(ticks);
}

bool ParseProcessStamp(std::string_view name, long& pid, unsigned long long& startTicks) {
  const std::size_t dash = name.find('-');
  // "12-345" gives pid 12 and ticks 345; "-5", "12-" and "12" fail here, and "1-2-3" fails below
  // because the tick parse stops at the second dash.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
  for (char c : name)
    if (c != '-' && (c < '0' || c > '9')) return false;
  const char* p = name.data();
  const auto a = std::from_chars(p, p + dash, pid);
  const auto b = std::from_chars(p + dash + 1, p + name.size(), startTicks);
  return a.ec == std::errc() && a.ptr == p + dash && b.ec == std::errc() && b.ptr == p + name.size() && pid > 0;
}

bool PidRunning(long pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks existence: EPERM means the pid exists but belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool StampedProcessRunning(long pid, unsigned long long startTicks) {
  if (pid <= 0) return false;
  unsigned long long ticks = 0;
  switch (ReadStartTicks("/proc/" + std::to_string(pid) + "/stat", ticks)) {
    case StartTime::kFound:
      return ticks == startTicks;
    case StartTime::kNoProcess:
      // No such entry while /proc is there: the process has ended.
      if (ProcMounted()) return false;
      return PidRunning(pid);
    case StartTime::kUnknown:
      break;
  }
  return PidRunning(pid);
}

std::wstring OwnWorkFolder(const std::wstring& base) {
  if (base.empty()) return {};
  std::wstring folder = base;
  if (folder.back() != L'/') folder += L'/';
  return folder + win32::Utf8ToWideStr(OwnProcessStamp()) + L'/';
}

void RemoveEndedWorkFolders(const std::wstring& base) {
  const std::string folder = Utf8Folder(base);
  if (folder.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Names are gathered first and deleted after the directory is closed, so the listing is not
  // changed while it is read.
  std::vector<std::string> ended;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    long pid = 0;
    unsigned long long ticks = 0;
    // Names that are no stamp fall through and are removed as well.
    if (ParseProcessStamp(name, pid, ticks) && (StampedProcessRunning(pid, ticks) || name == OwnProcessStamp())) continue;
    ended.push_back(folder + '/' + name);
  }
  ::closedir(dir);
  // Links are removed as links; nothing below them is touched.
  for (const std::string& path : ended) win32::DeleteTree(win32::Utf8ToWideStr(path));
}

void RemoveOwnWorkFolder(const std::wstring& base) {
  const std::string folder = Utf8Folder(base);
  if (folder.empty()) return;
  win32::DeleteTree(win32::Utf8ToWideStr(folder + '/' + OwnProcessStamp()));
  ::rmdir(folder.c_str());  // only when empty: other instances' folders stay
}
