#include "foundation/result_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/data_folder.h"
#include "foundation/process_folder.h"
#include "foundation/source_check.h"
#include "foundation/unique_names.h"
#include "win32/files.h"
#include "win32/regular_file.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr char kWorkPrefix[] = ".lp-";
constexpr std::size_t kWorkHexDigits = 16;
constexpr char kListPrefix[] = "working-";
constexpr char kListSuffix[] = ".lst";

std::string DataFolderUtf8() { return win32::PathToUtf8(GetAppDataDir().str()); }

bool IsWorkName(std::string_view name) {
  const std::size_t prefix = sizeof kWorkPrefix - 1;
  if (name.size() < prefix + kWorkHexDigits || name.substr(0, prefix) != kWorkPrefix) return false;
  for (std::size_t i = prefix; i < prefix + kWorkHexDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name.size() == prefix + kWorkHexDigits || name[prefix + kWorkHexDigits] == '.';
}

// One work file as its list names it: the file made (device and inode) and where; while its
// CResultFile lives, the descriptor Begin made.
struct WorkEntry {
  unsigned long long dev = 0, ino = 0;
  std::string path;
  int fd = -1;
};

std::atomic<CResultFile::Probe> g_probe{nullptr};

void RunProbe(CResultFile::Moment moment, const std::wstring& work) {
  if (const CResultFile::Probe probe = g_probe.load()) probe(moment, work);
}

// True when path names, without following a link, the regular file made as entry.
bool NameHolds(const std::string& path, unsigned long long dev, unsigned long long ino) {
  struct stat st {};
  return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

// Removes the work file name of the folder dir when it is still the one that was made: a name
// that is gone or now names another file is not ours any more. True when our file is gone.
bool RemoveWorkFileAt(int dir, const std::string& name, const WorkEntry& entry) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR;  // otherwise it could not be looked at: try again later
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && IsWorkName(name) &&
      static_cast<unsigned long long>(st.st_dev) == entry.dev && static_cast<unsigned long long>(st.st_ino) == entry.ino)
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
  return true;
}

// The folder of a listed path, opened once for every line that names it in a row (a batch
// writes its work files into a few folders).
class ListedFolder {
 public:
  // The open folder of path, with the file's name in name; -1 with errno when it cannot be opened.
  int Open(const std::string& path, std::string& name) {
    const auto slash = path.rfind('/');
    name = path.substr(slash + 1);
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (folder != folder_ || !fd_) {
      folder_ = folder;
      fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      error_ = errno;
    }
    errno = error_;
    return fd_.get();
  }

 private:
  std::string folder_;
  win32::UniqueFd fd_;
  int error_ = 0;
};

bool RemoveWorkFile(const WorkEntry& entry, ListedFolder& folders) {
  if (entry.path.rfind('/') == std::string::npos) return true;
  std::string name;
  const int dir = folders.Open(entry.path, name);
  if (dir < 0) return errno == ENOENT || errno == ENOTDIR;
  return RemoveWorkFileAt(dir, name, entry);
}

bool RemoveWorkFile(const WorkEntry& entry) {
  ListedFolder folder;
  return RemoveWorkFile(entry, folder);
}

// Each process lists the work files it makes in one file of the data folder, named by its pid
// and start time. Lines are only appended; the list is removed once no work file of this
// process is left, so it stays short over a long batch and a run that ends cleanly leaves
// nothing in the data folder. A work file that could not be removed keeps the list.
class WorkList {
 public:
  static WorkList& Get() {
    static WorkList list;
    return list;
  }

  void Add(const WorkEntry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    Adopt();
    files_[entry.path] = entry;
    Open();
    if (fd_ < 0) return;  // without a data folder the results are still written
    const std::string line = '+' + std::to_string(entry.dev) + ' ' + std::to_string(entry.ino) + ' ' + entry.path + '\n';
    (void)!::write(fd_, line.data(), line.size());
  }

  // The work file this process made at path, while it is not yet committed or removed.
  bool Find(const std::string& path, WorkEntry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    Adopt();
    const auto it = files_.find(path);
    if (it == files_.end()) return false;
    entry = it->second;
    return true;
  }

  // The work file is gone (committed or removed).
  void Done(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    Adopt();
    files_.erase(path);
    CloseWhenEmpty();
  }

  // The work file could not be removed: it stays listed, and each later Done tries again.
  void Stranded(const WorkEntry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    Adopt();
    files_.erase(entry.path);
    stranded_.push_back(entry);
  }

 private:
  // The list follows the data folder and the process.
  static std::string OwnPath() {
    const std::string folder = DataFolderUtf8();
    return folder.empty() ? std::string() : folder + kListPrefix + OwnProcessStamp() + kListSuffix;
  }

  // A forked child starts with nothing listed: what it inherited is the parent's.
  void Adopt() {
    if (pid_ == ::getpid()) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    files_.clear();
    stranded_.clear();
    pid_ = ::getpid();
  }

  void CloseWhenEmpty() {
    std::erase_if(stranded_, [](const WorkEntry& e) { return RemoveWorkFile(e); });
    if (!files_.empty() || !stranded_.empty() || fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
    path_.clear();
  }

  void Open() {
    const std::string path = OwnPath();
    if (fd_ >= 0 && path == path_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_ = path;
    if (path.empty()) return;
    CreateDataFolders();
    // Never truncated: a list of that name is only ever this process's own.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::mutex mutex_;
  std::string path_;
  int fd_ = -1;
  std::map<std::string, WorkEntry> files_;  // this process's work files by path
  pid_t pid_ = ::getpid();
  std::vector<WorkEntry> stranded_;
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

// Gives the open file fd the name to as well, unless to exists: the name reaches exactly that
// file, whatever holds its work name now. 0 or an errno value; EXDEV where the file system
// keeps no second name for a file.
int LinkNoReplace(int fd, const std::string& to) {
  if (::linkat(AT_FDCWD, win32::FdPath(fd).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  // FAT and exFAT have no hard links (EPERM), some network shares neither.
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK ? EXDEV : err;
}

// Writes lines as the list's whole text: a new file beside it takes its place, so a list is
// never seen cut. False when it could not (the list then stays as it was).
bool RewriteList(int dataFolder, const std::string& list, const std::string& lines) {
  const std::string temp = "." + list + "." + OwnProcessStamp() + ".tmp";
  win32::UniqueFd fd(::openat(dataFolder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  std::size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n = ::write(fd.get(), lines.data() + done, lines.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  fd.reset();
  if (done == lines.size() && ::renameat(dataFolder, temp.c_str(), dataFolder, list.c_str()) == 0) return true;
  ::unlinkat(dataFolder, temp.c_str(), 0);
  return false;
}

// Removes what an ended run's list names; true when every listed work file is gone. The list
// must be a regular file of this user in the data folder, not a link. When some stay (a file
// that cannot be removed yet), the list is rewritten with their lines alone, so the next start
// walks only those, however long the list was. A stop ends the walk between two lines and
// leaves the list as it was.
bool RemoveListedWorkFiles(int dataFolder, const std::string& list, const std::atomic<bool>* stop) {
  const int fd = ::openat(dataFolder, list.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  FILE* f = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (f = ::fdopen(fd, "r")) == nullptr) {
    ::close(fd);
    return false;
  }
  ListedFolder folders;
  std::string kept;
  std::size_t lines = 0, keptLines = 0;
  bool stopped = false;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len;
  while ((len = ::getline(&line, &cap, f)) > 0) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      stopped = true;
      break;
    }
    std::string text(line, static_cast<std::size_t>(len));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    ++lines;  // a line that names nothing to remove is not kept
    if (text.empty()) continue;
    // A line that names a path alone cannot show that its run made the file: whoever wrote the
    // list could point it at any hidden name, so such a line removes nothing.
    if (text.front() != '+') continue;
    // "+<device> <inode> <path>"
    WorkEntry entry;
    const char* p = text.data() + 1;
    const char* end = text.data() + text.size();
    auto r = std::from_chars(p, end, entry.dev);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') continue;
    r = std::from_chars(r.ptr + 1, end, entry.ino);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ') continue;
    entry.path.assign(r.ptr + 1, end);
    if (!RemoveWorkFile(entry, folders)) {
      kept += text;
      kept += '\n';
      ++keptLines;
    }
  }
  ::free(line);
  std::fclose(f);
  if (stopped) return false;
  if (kept.empty()) return true;
  if (keptLines < lines) RewriteList(dataFolder, list, kept);
  return false;
}

// Copies what is left of in to out: in the kernel where it can, else through a buffer. 0 or
// an errno value.
int CopyRest(int in, int out) {
  for (bool kernel = true;;) {
    if (kernel) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // Across file systems, or where the file system has no such copy.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      kernel = false;
    }
    char buf[1 << 16];
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

// Makes the file of the descriptor out a whole copy of in, through a description of its own
// (its own offset, and a close that reports what the write left). 0 or an errno value.
int CopyInto(int in, int out) {
  win32::UniqueFd to(::open(win32::FdPath(out).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!to) return errno;
  if (const int err = CopyRest(in, to.get()); err != 0) return err;
  return ::close(to.release()) == 0 ? 0 : errno;
}

}  // namespace

CResultFile::~CResultFile() { Discard(); }

void CResultFile::SetProbeForTesting(Probe probe) { g_probe.store(probe); }

void CResultFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  writePath_.clear();
}

std::int64_t CResultFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int CResultFile::CopyFrom(const std::wstring& from, bool withSourceMode) {
  if (fd_ < 0) return EBADF;
  win32::UniqueFd in(win32::OpenRegularFileForReading(win32::PathToUtf8(from)));
  if (!in) return errno;
  struct stat st {};
  if (withSourceMode && (::fstat(in.get(), &st) != 0 || ::fchmod(fd_, st.st_mode & 07777) != 0)) return errno;
  return CopyInto(in.get(), fd_);
}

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
    // The descriptor stays open: every writer reaches the file through it, never by the name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644 & win32::FileCreationMode(path));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat st {};
    ::fstat(fd, &st);
    fd_ = fd;
    writePath_ = win32::Utf8ToWideStr(win32::FdPath(fd));
    dev_ = static_cast<unsigned long long>(st.st_dev);
    ino_ = static_cast<unsigned long long>(st.st_ino);
    WorkList::Get().Add({dev_, ino_, path, fd});
    work_ = win32::Utf8ToWideStr(path);
    RunProbe(Moment::kMade, work_);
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
  RunProbe(Moment::kCommitting, work_);
  const std::string work8 = win32::PathToUtf8(work_);
  const std::wstring ext = extension.empty() ? extension_ : std::wstring(extension);
  // Whatever took the work name (a link to another file, a FIFO, a folder, someone else's
  // file) is not named, and our file, renamed away, is not our result any more.
  int err = NameHolds(work8, dev_, ino_) ? ENOSPC : ENOENT;
  for (int n = -1; err != ENOENT && n < 65535; ++n) {
    const std::wstring candidate = Candidate(folder_, title_, ext, rule_, n);
    if (!FitsFileSystemLimits(candidate)) {
      err = ENAMETOOLONG;
      break;
    }
    const std::string final8 = win32::PathToUtf8(candidate);
    // The final name is linked to the open file itself, so it can only ever name what was
    // written; the work name goes once it still holds that file.
    err = LinkNoReplace(fd_, final8);
    if (err == 0) {
      if (NameHolds(work8, dev_, ino_)) ::unlink(work8.c_str());
    } else if (err == EXDEV) {
      // Without a second name the work name is renamed, once more checked to hold our file.
      err = NameHolds(work8, dev_, ino_) ? MoveNoReplace(work8, final8) : ENOENT;
    }
    if (err == 0) {
      work_.clear();
      Close();
      WorkList::Get().Done(work8);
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
  const WorkEntry entry{dev_, ino_, win32::PathToUtf8(work_)};
  work_.clear();
  // A work file that cannot be removed now stays listed: a later Discard or the next start
  // tries again.
  if (RemoveWorkFile(entry)) WorkList::Get().Done(entry.path);
  else WorkList::Get().Stranded(entry);
  // Our file renamed away by someone else keeps nothing of the result under their name.
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink > 0 && !NameHolds(entry.path, dev_, ino_))
    (void)!::ftruncate(fd_, 0);
  Close();
  errno = saved;
}

int MoveIntoWorkFile(const std::wstring& from, const std::wstring& work) {
  const std::string from8 = win32::PathToUtf8(from), work8 = win32::PathToUtf8(work);
  WorkEntry made;
  if (!WorkList::Get().Find(work8, made)) return ::rename(from8.c_str(), work8.c_str()) == 0 ? 0 : errno;
  // The bytes go into the file Begin made, through its descriptor, never by a rename: the work
  // file keeps the identity its list line names, so the clean-up finds it whenever a run
  // ends. A work name that holds anything else now is not written at all: the result could
  // not be named.
  if (made.fd < 0 || !NameHolds(work8, made.dev, made.ino)) return EEXIST;
  win32::UniqueFd in(::open(from8.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return errno;
  if (const int err = CopyInto(in.get(), made.fd); err != 0) return err;
  ::unlink(from8.c_str());
  return 0;
}

bool IsResultWorkName(std::wstring_view fileName) { return IsWorkName(win32::WideToUtf8Str(fileName)); }

void RemoveLeftoverResults(const std::atomic<bool>* stop) {
  std::string folder = DataFolderUtf8();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return;
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(::dup(dirFd));
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> ended;
  const std::string prefix = kListPrefix, suffix = kListSuffix;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    long pid = 0;
    unsigned long long ticks = 0;
    if (ParseProcessStamp(id, pid, ticks)) {
      if (StampedProcessRunning(pid, ticks) || id == OwnProcessStamp()) continue;
    } else {
      // An older version's list, named by the pid alone: this process never makes one.
      if (id.find_first_not_of("0123456789") != std::string::npos) continue;
      pid = std::strtol(id.c_str(), nullptr, 10);
      if (pid != ::getpid() && PidRunning(pid)) continue;
    }
    ended.push_back(name);
  }
  ::closedir(dir);
  // A list goes only once every work file it names is gone.
  for (const std::string& list : ended) {
    if (stop != nullptr && stop->load()) break;
    if (RemoveListedWorkFiles(dirFd, list, stop)) ::unlinkat(dirFd, list.c_str(), 0);
  }
  ::close(dirFd);
}
