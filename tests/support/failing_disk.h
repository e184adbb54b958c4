#pragma once
// A disk that cannot read part of one file: read() on that file fails with EIO for the bytes in
// [from, to), as an unreadable sector, a pulled USB stick or a dropped network share make it.
// Bytes before the band still arrive, in a short read, as a real disk delivers them.
//
// Built into a test program, the fault is set up with FailingDisk (in a forked child, so the
// test program's own reads stay whole). Built as the preloadable library lp_failing_disk, it
// reads LP_FAILING_DISK_FILE, LP_FAILING_DISK_FROM and LP_FAILING_DISK_TO (bytes; no TO means
// to the end) when loaded, for the real program under LD_PRELOAD.
//
// Only read() is replaced: FFmpeg's file reader and anything else that calls it see the fault;
// C stdio reads inside the C library do not.
#include <cstdint>
#include <string>

namespace testsupport {

inline constexpr int64_t kToTheEnd = INT64_MAX;

class FailingDisk {
public:
    FailingDisk(const std::string& path, int64_t from, int64_t to = kToTheEnd);
    ~FailingDisk();
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;
    // Reads refused so far.
    static int64_t Failures();
};

}  // namespace testsupport
