#include "foundation/result_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/data_folder.h"
#include "foundation/unique_names.h"
#include "win32/files.h"
#include "win32/text.h"

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr char kWorkPrefix[] = ".lp-";
constexpr std::size_t kWorkHexDigits = 16;
constexpr char kListPrefix[] = "working-";
constexpr char kListSuffix[] = ".lst";

std::string DataFolderUtf8() { return win32::PathToUtf8(GetAppDataDir().str()); }

// Each process lists the work files it makes in one file of the data folder. Lines are only
// appended; the list is removed whenever no work file of this process is left, so it stays
// short over a long batch and a run that ends cleanly leaves nothing in the data folder.
class WorkList {
 public:
  static WorkList& Get() {
    static WorkList list;
    return list;
  }

  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_;
    Open();
    if (fd_ < 0) return;  // without a data folder the results are still written
    const std::string line = path + '\n';
    (void)!::write(fd_, line.data(), line.size());
  }

  void Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_ > 0) --active_;
    if (active_ != 0 || fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // Only this process's own list: a forked child that never listed anything keeps its hands
    // off the parent's.
    if (path_ == OwnPath()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  // The list follows the data folder and the process (a forked child keeps its own).
  static std::string OwnPath() {
    const std::string folder = DataFolderUtf8();
    return folder.empty() ? std::string() : folder + kListPrefix + std::to_string(::getpid()) + kListSuffix;
  }

  void Open() {
    const std::string path = OwnPath();
    if (fd_ >= 0 && path == path_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_ = path;
    if (path.empty()) return;
    CreateDataFolders();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  }

  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  int active_ = 0;
};

std::string RandomHex() {
  unsigned char bytes[kWorkHexDigits / 2] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // getrandom cannot fail for 8 bytes once the pool is ready; mix in the clock all the same.
    const auto t = static_cast<unsigned long long>(::clock()) ^ (static_cast<unsigned long long>(::getpid()) << 32);
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] ^= static_cast<unsigned char>(t >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool IsWorkName(std::string_view name) {
  const std::size_t prefix = sizeof kWorkPrefix - 1;
  if (name.size() < prefix + kWorkHexDigits || name.substr(0, prefix) != kWorkPrefix) return false;
  for (std::size_t i = prefix; i < prefix + kWorkHexDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name.size() == prefix + kWorkHexDigits || name[prefix + kWorkHexDigits] == '.';
}

std::wstring Candidate(const std::wstring& folder, const std::wstring& title, std::wstring_view ext,
                       ResultNameRule rule, int n) {
  std::wstring path = folder + title;
  const int first = rule == ResultNameRule::kNumberedFromOne ? 1 : 0;
  if (n >= 0) path += L"_" + std::to_wstring(n + first);
  if (!ext.empty()) {
    path += L'.';
    path += ext;
  }
  return path;
}

// Moves from onto to unless to exists. renameat2 does that in one step where the file system
// has it; elsewhere the name is taken exclusively first and then replaced by the work file.
int MoveNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644 & win32::FileCreationMode(to));
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const int err = errno;
  ::unlink(to.c_str());
  return err;
}

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void RemoveListedWorkFiles(const std::string& list) {
  FILE* f = std::fopen(list.c_str(), "re");
  if (f == nullptr) return;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  while ((len = ::getline(&line, &cap, f)) > 0) {
    std::string path(line, static_cast<std::size_t>(len));
    if (!path.empty() && path.back() == '\n') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || !IsWorkName(std::string_view(path).substr(slash + 1))) continue;
    struct stat st {};
    // Only a regular file of ours: a name that became a folder or a link is left alone.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) ::unlink(path.c_str());
  }
  ::free(line);
  std::fclose(f);
}

}  // namespace

CResultFile::~CResultFile() { Discard(); }

bool CResultFile::Begin(const std::wstring& folder, const std::wstring& title, const std::wstring& extension,
                        ResultNameRule rule) {
  Discard();
  folder_ = folder;
  if (!folder_.empty() && folder_.back() != L'/') folder_ += L'/';
  title_ = title;
  extension_ = extension;
  rule_ = rule;
  if (!FitsFileSystemLimits(FirstFinalPath())) {
    errno = ENAMETOOLONG;
    return false;
  }
  const std::string folder8 = win32::PathToUtf8(folder_);
  std::string ext8 = win32::PathToUtf8(extension_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = kWorkPrefix + RandomHex();
    if (!ext8.empty() && name.size() + 1 + ext8.size() <= kMaxNameBytes) name += '.' + ext8;
    const std::string path = folder8 + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644 & win32::FileCreationMode(path));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    WorkList::Get().Add(path);
    work_ = win32::Utf8ToWideStr(path);
    return true;
  }
  errno = EEXIST;
  return false;
}

std::wstring CResultFile::FirstFinalPath() const { return Candidate(folder_, title_, extension_, rule_, -1); }

std::wstring CResultFile::Commit(std::wstring_view extension) {
  if (work_.empty()) {
    errno = ENOENT;
    return {};
  }
  const std::string work8 = win32::PathToUtf8(work_);
  const std::wstring ext = extension.empty() ? extension_ : std::wstring(extension);
  int err = ENOSPC;
  for (int n = -1; n < 65535; ++n) {
    const std::wstring candidate = Candidate(folder_, title_, ext, rule_, n);
    if (!FitsFileSystemLimits(candidate)) {
      err = ENAMETOOLONG;
      break;
    }
    err = MoveNoReplace(work8, win32::PathToUtf8(candidate));
    if (err == 0) {
      work_.clear();
      WorkList::Get().Done();
      return candidate;
    }
    if (err != EEXIST) break;
  }
  Discard();
  errno = err;
  return {};
}

void CResultFile::Discard() {
  if (work_.empty()) return;
  const int saved = errno;
  ::unlink(win32::PathToUtf8(work_).c_str());
  work_.clear();
  WorkList::Get().Done();
  errno = saved;
}

bool IsResultWorkName(std::wstring_view fileName) { return IsWorkName(win32::WideToUtf8Str(fileName)); }

void RemoveLeftoverResults() {
  const std::string folder = DataFolderUtf8();
  if (folder.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> ended;
  const std::string prefix = kListPrefix, suffix = kListSuffix;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid == ::getpid() || ProcessAlive(pid)) continue;
    ended.push_back(folder + name);
  }
  ::closedir(dir);
  for (const std::string& list : ended) {
    RemoveListedWorkFiles(list);
    ::unlink(list.c_str());
  }
}
