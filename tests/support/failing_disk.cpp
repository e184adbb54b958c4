/*
 * Injects read errors into one regular file. An exported read() stands in for the C library's: it
 * asks Readable whether the descriptor's current offset meets the armed band, then fails with EIO,
 * shortens the read so it stops where the band begins, or passes it on whole. One process-wide
 * Band holds the target and a failure count. Arm fills it, called either by the load-time
 * constructor from the environment or by FailingDisk.
 */
#include "support/failing_disk.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// The file is matched by device and inode, so any path or link to it counts.
struct Band {
    std::atomic<bool> on{false};
    dev_t device = 0;
    ino_t inode = 0;
    int64_t from = 0;
    int64_t to = testsupport::kToTheEnd;
    std::atomic<int64_t> failures{0};
};

Band& TheBand() {
    static Band band;
    return band;
}

using ReadFn = ssize_t (*)(int, void*, size_t);

ReadFn RealRead() {
    // RTLD_NEXT finds the next read() after this one in lookup order, the C library's, looked up
    // once.
    static const ReadFn real = reinterpret_cast<ReadFn>(::dlsym(RTLD_NEXT, "read"));
    return real;
}

bool Arm(const char* path, int64_t from, int64_t to) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0 || from < 0 || to <= from) return false;
    Band& band = TheBand();
    // Readers check on with acquire before reading the fields, so it stays false until all of them
    // are set.
    band.on = false;
    band.device = st.st_dev;
    band.inode = st.st_ino;
    band.from = from;
    band.to = to;
    band.failures = 0;
    band.on = true;
    return true;
}

// How many of count bytes at fd's offset may be read: count when the band is elsewhere, fewer
// when it starts inside them, -1 when the read starts inside it.
ssize_t Readable(int fd, size_t count) {
    Band& band = TheBand();
    if (!band.on.load(std::memory_order_acquire)) return ssize_t(count);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != band.device || st.st_ino != band.inode)
        return ssize_t(count);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return ssize_t(count);
    if (at >= band.to || int64_t(at) + int64_t(count) <= band.from) return ssize_t(count);
    // Band [100, 200), 50 bytes asked at offset 80: 20 arrive, and the next read, at 100, fails.
    if (at < band.from) return ssize_t(band.from - at);
    return -1;
}

// The preloaded library takes its band from the environment.
__attribute__((constructor)) void ArmFromEnvironment() {
    const char* file = std::getenv("LP_FAILING_DISK_FILE");
    if (!file) return;
    const char* from = std::getenv("LP_FAILING_DISK_FROM");
    const char* to = std::getenv("LP_FAILING_DISK_TO");
    Arm(file, from ? std::atoll(from) : 0, to ? std::atoll(to) : testsupport::kToTheEnd);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    const ssize_t allowed = Readable(fd, count);
    if (allowed < 0) {
        TheBand().failures.fetch_add(1, std::memory_order_relaxed);
        errno = EIO;
        return -1;
    }
    return RealRead()(fd, buffer, size_t(allowed));
}

// Fortified callers reach read() through this name.
extern "C" ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) { return read(fd, buffer, count); }

namespace testsupport {

FailingDisk::FailingDisk(const std::string& path, int64_t from, int64_t to) { Arm(path.c_str(), from, to); }

// The failure count is kept until the next Arm.
FailingDisk::~FailingDisk() { TheBand().on = false; }

int64_t FailingDisk::Failures() { return TheBand().failures.load(); }

}  // namespace testsupport
