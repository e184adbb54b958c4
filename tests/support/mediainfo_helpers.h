#pragma once
// What tests of MediaInfo's helper processes measure: the CPU time and peak memory of the
// ended children, the children still there, and busy loops that hold every core.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/mc_mediainfo.h"

namespace testsupport {

// CPU seconds and peak resident MiB of the children that have been waited for.
struct ChildCost {
    double cpuSeconds = 0;
    double peakMiB = 0;
};

inline ChildCost EndedChildrenCost() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    ChildCost cost;
    cost.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peakMiB = usage.ru_maxrss / 1024.0;
    return cost;
}

// This process's children that still exist (running or not yet waited for).
inline std::vector<pid_t> LiveChildren() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string statPath = "/proc/" + std::string(entry->d_name) + "/stat";
        FILE* f = std::fopen(statPath.c_str(), "r");
        if (!f) continue;
        char text[512] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        const std::string stat(text, n);
        const size_t close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == self)
            children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

// Ends the idle helpers: a change of helper program retires them.
inline void EndIdleMediaInfoHelpers() {
    mc::SetMediaInfoHelperPath("/nonexistent/lumapack-mediainfo");
    mc::SetMediaInfoHelperPath("");
}

// Busy loops, `perCore` on every core, until the object ends.
class BusyLoops {
public:
    explicit BusyLoops(unsigned perCore) {
        const unsigned cores = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
        const pid_t parent = ::getpid();
        for (unsigned i = 0; i < perCore * cores; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Should the test die, its loops die with it, and none spins past two minutes.
                if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(0);
                rlimit cpu{120, 120};
                ::setrlimit(RLIMIT_CPU, &cpu);
                volatile int spin = 0;
                for (;;) (void)spin;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    ~BusyLoops() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

}  // namespace testsupport
