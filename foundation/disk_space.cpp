/*
 * Answers free-space and volume questions from statvfs and the mount table. GetDiskFreeBytes
 * climbs from a missing path to its nearest existing folder. GetLogicalDrivesByType classifies
 * each entry of /proc/self/mounts by file-system type and, for block devices, by the removable
 * flag under /sys/class/block.
 */
#include "foundation/disk_space.h"

#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "win32/files.h"
#include "win32/text.h"

namespace {

int KindOf(const std::string& device, const std::string& fstype) {
  if (fstype == "nfs" || fstype == "nfs4" || fstype == "cifs" || fstype == "smb3" || fstype == "sshfs" ||
      fstype == "fuse.sshfs")
    return DRIVE_REMOTE;
  if (device.rfind("/dev/", 0) != 0) return DRIVE_UNKNOWN;
  if (fstype == "iso9660" || fstype == "udf") return DRIVE_CDROM;
  // /sys/class/block/<dev>/removable, or that of its parent disk for a partition.
  std::string dev = device.substr(5);
  char real[4096];
  // realpath follows links such as those under /dev/disk, so the name looked up is the kernel's
  // device name.
  if (const char* r = ::realpath(device.c_str(), real)) dev = std::string(r).substr(std::string(r).rfind('/') + 1);
  std::string sys("/sys/class/block/");
  sys += dev;
  // A partition has no removable file of its own, so its parent disk's is read next; the first
  // readable value decides, and fixed is assumed when neither can be read.
  for (const char* leaf : {"/removable", "/../removable"}) {
    std::ifstream in(sys + leaf);
    int v = 0;
    if (in >> v) return v ? DRIVE_REMOVABLE : DRIVE_FIXED;
  }
  return DRIVE_FIXED;
}

}  // namespace

std::uint64_t GetDiskFreeBytes(std::wstring path) {
  if (path.empty()) return 0;
  std::string p = win32::PathToUtf8(path);
  struct statvfs vfs {};
  for (;;) {
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    if (::statvfs(p.c_str(), &vfs) == 0) return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (errno != ENOENT && errno != ENOTDIR) return 0;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // The nearest folder above: cut at the last '/', keeping the root; "." for a bare name.
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) {
      return ::statvfs(".", &vfs) == 0 ? static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize : 0;
    }
    // Example: "/home/u/new/a.txt" becomes "/home/u/new", then "/home/u"; "/x" becomes "/".
    p.resize(slash == 0 ? 1 : slash);
  }
}

void GetLogicalDrivesByType(std::map<int, std::vector<std::wstring>>& drives) {
  FILE* f = ::setmntent("/proc/self/mounts", "r");
  if (!f) return;
  while (mntent* m = ::getmntent(f)) {
    const int kind = KindOf(m->mnt_fsname, m->mnt_type);
    if (kind == DRIVE_UNKNOWN) continue;
    std::wstring root = win32::Utf8ToWideStr(m->mnt_dir)  /* getmntent decodes the octal escapes */;
    if (root.empty() || root.back() != L'/') root += L'/';
    drives[kind].push_back(root);
    drives[-1].push_back(root);
  }
  ::endmntent(f);
}
