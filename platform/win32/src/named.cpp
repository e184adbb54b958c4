/*
 * Emulates named Windows mutexes and file mappings with files in the user's runtime folder. Each
 * object is a heap KernelObject whose address serves as its HANDLE. Register records it in a
 * global set, and Lookup and CloseHandle accept only addresses still in that set. The set and the
 * table of mapped views are only touched under g_lock. A mutex is a file held with a non-blocking
 * exclusive flock; a mapping is a regular file sized to the request and mapped with mmap, whose
 * name is unlinked when a handle from CreateFileMappingW is closed.
 */
#include "win32/named.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <map>
#include <mutex>
#include <set>

#include "win32/error.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/format.h"
#include "win32/unique_fd.h"

namespace win32 {
namespace {

struct KernelObject {
  virtual ~KernelObject() = default;
};

struct MutexObject : KernelObject {
  UniqueFd fd;
};

struct MappingObject : KernelObject {
  UniqueFd fd;
  std::string path;
  bool creator = false;
  ~MappingObject() override {
    // Only handles from CreateFileMappingW set creator, so closing one removes the name while
    // other open descriptors and views keep using the unlinked file.
    if (creator) ::unlink(path.c_str());
  }
};

std::mutex g_lock;
// Never destroyed: guards and shared blocks held by other statics close their handles at exit,
// after function-local tables would already be gone.
std::set<KernelObject*>& Handles() { static auto* h = new std::set<KernelObject*>; return *h; }
std::map<const void*, std::size_t>& Views() { static auto* v = new std::map<const void*, std::size_t>; return *v; }

HANDLE Register(KernelObject* o) {
  std::lock_guard<std::mutex> lock(g_lock);
  Handles().insert(o);
  return o;
}

template <typename T>
T* Lookup(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto* o = static_cast<KernelObject*>(h);
  // dynamic_cast turns a handle of the wrong kind, such as a mutex passed where a mapping is
  // expected, into null.
  return Handles().count(o) ? dynamic_cast<T*>(o) : nullptr;
}

// Opens the object's file without following links and checks that it is ours.
UniqueFd OpenOwned(const std::string& path, int flags) {
  // O_NOFOLLOW makes a symbolic link at the name fail to open; the fstat check then refuses
  // anything that is not a regular file owned by the effective user, reporting EACCES.
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = EACCES;
    return UniqueFd();
  }
  return fd;
}

// Makes room at the name of a shared block that holds something other than a block of ours:
// a link (removed itself, never followed), a stale file of another kind or owner. The
// runtime folder is the user's alone, so nothing there serves anyone else.
bool ClearStaleEntry(const std::string& path) {
  struct stat st {};
  // An entry that is already gone counts as cleared.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // A regular file of ours is left in place and reported as false, so the caller's failed open
  // stands.
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  // A folder may hold files: it is moved aside under a name of its own.
  const std::string aside = path + ".stale-" + std::to_string(::getpid());
  // For example, block.shm in process 1234 becomes block.shm.stale-1234.
  return ::rename(path.c_str(), aside.c_str()) == 0;
}

}  // namespace

std::wstring NamedObjectPath(std::wstring_view name, std::wstring_view suffix) {
  const std::wstring folder = GetRuntimeFolder();
  if (folder.empty() || name.empty()) return {};
  std::wstring file;
  for (wchar_t c : name) {
    // Letters, digits, '-', '_' and a '.' that is not first pass through; every other unit, '%'
    // included, becomes % and its hex code. So "a/b" gives a%2Fb and a leading '.' gives %2E,
    // which keeps the name inside the folder.
    const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                       c == L'-' || c == L'_' || (c == L'.' && !file.empty());
    if (plain) { file += c; continue; }
    file += StringFormatW(L"%%%X", static_cast<unsigned>(c));
  }
  return PathJoin(folder, file + std::wstring(suffix));
}

}  // namespace win32

using namespace win32;

HANDLE CreateMutexW(void*, BOOL, LPCWSTR name) {
  if (!name || !*name) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }  // unnamed mutexes are not used
  const std::wstring path = NamedObjectPath(name, L".mutex");
  if (path.empty()) { SetLastError(ERROR_ACCESS_DENIED); return nullptr; }
  auto m = std::make_unique<MutexObject>();
  m->fd = OpenOwned(PathToUtf8(path), O_RDWR | O_CREAT);
  if (!m->fd) { SetLastErrorFromErrno(errno); return nullptr; }
  int rc;
  // EINTR retries; EWOULDBLOCK means another holder has the lock, which is reported as
  // ERROR_ALREADY_EXISTS while the handle is still returned.
  while ((rc = ::flock(m->fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
  if (rc != 0 && errno != EWOULDBLOCK) { SetLastErrorFromErrno(errno); return nullptr; }
  SetLastError(rc == 0 ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return Register(m.release());
}

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD, DWORD high_size, DWORD low_size, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE || !name || !*name || (high_size == 0 && low_size == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::wstring path = NamedObjectPath(name, L".shm");
  if (path.empty()) { SetLastError(ERROR_ACCESS_DENIED); return nullptr; }
  const std::string p = PathToUtf8(path);
  auto m = std::make_unique<MappingObject>();
  m->path = p;
  bool existed = false;
  // O_EXCL tells a fresh block from an existing one, and existed then decides whether
  // ERROR_ALREADY_EXISTS is reported.
  m->fd = OpenOwned(p, O_RDWR | O_CREAT | O_EXCL);
  if (!m->fd && errno == EEXIST) {
    existed = true;
    m->fd = OpenOwned(p, O_RDWR);
    // Not a block of ours: the block is made afresh in its place.
    if (!m->fd && ClearStaleEntry(p)) {
      existed = false;
      m->fd = OpenOwned(p, O_RDWR | O_CREAT | O_EXCL);
    }
  }
  if (!m->fd) { SetLastErrorFromErrno(errno); return nullptr; }
  // high_size 1 with low_size 0 gives 4 GiB.
  const off_t size = static_cast<off_t>((static_cast<std::uint64_t>(high_size) << 32) | low_size);
  struct stat st {};
  // The file only grows: an existing larger block keeps its size.
  if (::fstat(m->fd.get(), &st) != 0 || (st.st_size < size && ::ftruncate(m->fd.get(), size) != 0)) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  m->creator = true;  // the serving side owns the name from now on
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return Register(m.release());
}

HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
  const std::wstring path = NamedObjectPath(name, L".shm");
  if (path.empty()) { SetLastError(ERROR_FILE_NOT_FOUND); return nullptr; }
  auto m = std::make_unique<MappingObject>();
  m->path = PathToUtf8(path);
  m->fd = OpenOwned(m->path, O_RDWR);
  if (!m->fd) { SetLastErrorFromErrno(errno); return nullptr; }
  return Register(m.release());
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t size) {
  auto* m = Lookup<MappingObject>(mapping);
  // Only views from offset zero are supported; a nonzero offset fails with the same error as a bad
  // handle.
  if (!m || offset_high || offset_low) { SetLastError(ERROR_INVALID_HANDLE); return nullptr; }
  struct stat st {};
  if (::fstat(m->fd.get(), &st) != 0) { SetLastErrorFromErrno(errno); return nullptr; }
  // Size zero maps the whole file; a size past its end is refused.
  if (size == 0) size = static_cast<std::size_t>(st.st_size);
  if (size == 0 || size > static_cast<std::size_t>(st.st_size)) { SetLastError(ERROR_INVALID_PARAMETER); return nullptr; }
  const int prot = PROT_READ | ((access & FILE_MAP_WRITE) ? PROT_WRITE : 0);
  void* p = ::mmap(nullptr, size, prot, MAP_SHARED, m->fd.get(), 0);
  if (p == MAP_FAILED) { SetLastErrorFromErrno(errno); return nullptr; }
  std::lock_guard<std::mutex> lock(g_lock);
  // The size is kept so UnmapViewOfFile, given only the address, can pass it to munmap.
  Views()[p] = size;
  return p;
}

BOOL UnmapViewOfFile(const void* address) {
  std::size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Views().find(address);
    if (it == Views().end()) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    size = it->second;
    Views().erase(it);
  }
  return ::munmap(const_cast<void*>(address), size) == 0 ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE handle) {
  KernelObject* o = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Handles().find(static_cast<KernelObject*>(handle));
    if (it == Handles().end()) { SetLastError(ERROR_INVALID_HANDLE); return FALSE; }
    o = *it;
    // The entry is dropped under the lock and the object deleted outside it, so a second close of
    // the same handle fails. Views mapped through the handle stay valid, since an mmap outlives
    // its descriptor.
    Handles().erase(it);
  }
  delete o;
  return TRUE;
}
