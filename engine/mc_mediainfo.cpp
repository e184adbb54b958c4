#include "engine/mc_mediainfo.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <ctime>
#include <filesystem>
#include <locale.h>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/mc_mediainfo_protocol.h"
#include "engine/mc_text.h"
#include "win32/child_process.h"
#include "win32/unique_fd.h"

namespace mc {
namespace {

namespace fs = std::filesystem;

std::string DefaultHelperPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    fs::path folder = ec ? fs::current_path() : self.parent_path();
    for (const fs::path& candidate : {folder / "lumapack-mediainfo", folder / "../lib/lumapack/lumapack-mediainfo"})
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    return (folder / "lumapack-mediainfo").string();
}

// One running helper, spoken to over a socket pair (no SIGPIPE when it has died).
class Helper {
public:
    enum class Result { kReply, kNotReady, kDied, kTimedOut };

    Helper() = default;
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() { End(); }

    // 0 or an errno value.
    int Start(const std::string& program, const std::string& library) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return errno;
        win32::UniqueFd ours(fds[0]), theirs(fds[1]);
        win32::ChildOptions options;
        options.argv = {program, library};
        options.stdin_fd = theirs.get();
        options.stdout_fd = theirs.get();
        // The first file's CPU time, for a helper that does not set its own before each file.
        options.cpu_seconds = mediainfo_protocol::kCpuSecondsPerFile + 1;
        options.default_signals = {SIGPIPE, SIGALRM, SIGTERM, SIGINT, SIGXCPU};
        const int rc = child_.Start(options);
        if (rc != 0) return rc;
        fd_ = std::move(ours);
        return 0;
    }

    Result Ask(const std::string& utf8Path, std::string& reply) {
        // The helper's start (exec, loading the library) is the machine's business, not the
        // file's: the wait for the answer starts once the helper says it is ready.
        if (!ready_) {
            std::string got;
            const Result r = Receive(got, 1, mediainfo_protocol::kReadyTimeoutMs);
            if (r != Result::kReply || got[0] != mediainfo_protocol::kReady) return Result::kNotReady;
            ready_ = true;
        }
        const std::string request = mediainfo_protocol::EncodeRequest(utf8Path);
        for (size_t sent = 0; sent < request.size();) {
            ssize_t n = ::send(fd_.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Result::kDied;
            sent += size_t(n);
        }
        std::string got;
        const Result r = Receive(got, 0, mediainfo_protocol::kAnswerTimeoutMs);
        if (r == Result::kReply) reply = got.substr(0, got.find('\n'));
        return r;
    }

    // In a forked child: the helper is the parent's; let go of it without ending it.
    void Abandon() {
        fd_.reset();
        child_.Release();
    }

    // Ends the helper; true when it had ended itself over a file's CPU time.
    bool End() {
        fd_.reset();
        if (!child_.Running()) return false;
        child_.Kill(SIGKILL);
        const int status = child_.Wait();
        return status >= 0 && ((WIFEXITED(status) && WEXITSTATUS(status) == mediainfo_protocol::kOverCpuExitCode) ||
                               (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU));
    }

    uint64_t generation = 0;
    bool reused = false;  // answered before: its end may have nothing to do with the next file

private:
    // The helper's CPU time so far in nanoseconds; -1 when it cannot be read.
    int64_t CpuNanoseconds() const {
        clockid_t clock;
        timespec t{};
        if (::clock_getcpuclockid(child_.pid(), &clock) != 0 || ::clock_gettime(clock, &t) != 0) return -1;
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    // Reads `count` bytes, or (count 0) up to and including a newline. A helper that works
    // (its CPU time grows) is waited for: its CPU limit bounds it. One that spends `idleMs`
    // without using CPU is stuck, and the wait ends; so does any wait past kWaitLimitMs.
    Result Receive(std::string& got, size_t count, int idleMs) {
        const auto start = std::chrono::steady_clock::now();
        auto lastWork = start;
        int64_t cpu = CpuNanoseconds();
        char chunk[512];
        for (;;) {
            if (count ? got.size() >= count : got.find('\n') != std::string::npos) return Result::kReply;
            const auto now = std::chrono::steady_clock::now();
            const int64_t cpuNow = CpuNanoseconds();
            if (cpuNow > cpu) {
                cpu = cpuNow;
                lastWork = now;
            }
            const auto end = std::min(lastWork + std::chrono::milliseconds(idleMs),
                                      start + std::chrono::milliseconds(mediainfo_protocol::kWaitLimitMs));
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (left <= 0) return Result::kTimedOut;
            pollfd pfd{fd_.get(), POLLIN, 0};
            const int ready = ::poll(&pfd, 1, int(std::min<int64_t>(left, 500)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) continue;
            if (ready < 0) return Result::kDied;
            // The reply is one line and nothing follows it before the next request.
            const ssize_t n = ::recv(fd_.get(), chunk, count ? count - got.size() : sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Result::kDied;
            got.append(chunk, size_t(n));
        }
    }

    win32::ChildProcess child_;
    bool ready_ = false;
    win32::UniqueFd fd_;
};

// Idle helpers wait here between queries; a query takes one (or starts one) and gives it
// back when it answered. A change of library or program name retires the running ones.
struct HelperPool;
HelperPool& Pool();

struct HelperPool {
    std::mutex mutex;
    std::string library = "libmediainfo.so.0";
    std::string program;
    uint64_t generation = 1;
    std::vector<std::unique_ptr<Helper>> idle;
};

HelperPool* NewPool() {
    auto* pool = new HelperPool();  // helpers outlive static destruction order
    // A forked child must not talk to the parent's helpers (two talkers on one socket), nor
    // end them: it lets go of them and starts its own.
    pthread_atfork([] { Pool().mutex.lock(); }, [] { Pool().mutex.unlock(); },
                   [] {
                       HelperPool& p = Pool();
                       for (std::unique_ptr<Helper>& helper : p.idle) helper->Abandon();
                       p.idle.clear();
                       ++p.generation;
                       p.mutex.unlock();
                   });
    return pool;
}

HelperPool& Pool() {
    static HelperPool* pool = NewPool();
    return *pool;
}

constexpr size_t kMaxIdleHelpers = 64;

std::unique_ptr<Helper> TakeHelper(int& error) {
    HelperPool& pool = Pool();
    std::string program, library;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.idle.empty()) {
            std::unique_ptr<Helper> helper = std::move(pool.idle.back());
            pool.idle.pop_back();
            helper->reused = true;
            return helper;
        }
        program = pool.program.empty() ? DefaultHelperPath() : pool.program;
        library = pool.library;
        generation = pool.generation;
    }
    auto helper = std::make_unique<Helper>();
    error = helper->Start(program, library);
    if (error != 0) return nullptr;
    helper->generation = generation;
    return helper;
}

void GiveBack(std::unique_ptr<Helper> helper) {
    HelperPool& pool = Pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (helper->generation == pool.generation && pool.idle.size() < kMaxIdleHelpers) {
        pool.idle.push_back(std::move(helper));
        return;
    }
    lock.unlock();
    helper.reset();
}

void RetireHelpers(HelperPool& pool) {
    ++pool.generation;
    pool.idle.clear();
}

// The library writes numbers with a point whatever the process's locale; reading them with
// the C locale keeps their fraction under a locale with a decimal comma.
double ToNumber(const std::wstring& text) {
    if (text.empty()) return 0;
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    wchar_t* end = nullptr;
    double v = cLocale ? wcstod_l(text.c_str(), &end, cLocale) : std::wcstod(text.c_str(), &end);
    return end == text.c_str() ? 0 : v;
}

MediaInfoStatus ReadReply(const std::string& reply, MediaInfoValues& values) {
    const std::vector<std::wstring> fields = SplitWide(Utf8ToWide(reply), L"\t");
    if (fields.size() != 4 || fields[0] != L"1") return MediaInfoStatus::kNoAnswer;
    values.durationSec = fields[1].empty() ? 0 : ParseDurationString3(fields[1]);
    values.audioKbps = ToNumber(fields[2]) / 1000.0;
    values.videoKbps = static_cast<int64_t>(ToNumber(fields[3])) / 1000;
    return MediaInfoStatus::kAnswered;
}

}  // namespace

void SetMediaInfoLibraryName(const std::string& name) {
    HelperPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.library == name) return;
    pool.library = name;
    RetireHelpers(pool);
}

void SetMediaInfoHelperPath(const std::string& path) {
    HelperPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.program == path) return;
    pool.program = path;
    RetireHelpers(pool);
}

MediaInfoStatus QueryMediaInfo(const std::wstring& path, MediaInfoValues& values) {
    values = MediaInfoValues();
    if (path.empty()) return MediaInfoStatus::kNoAnswer;
    const std::string utf8 = WideToUtf8(path);
    if (utf8.size() > mediainfo_protocol::kMaxPathBytes) return MediaInfoStatus::kNoAnswer;
    // A helper kept idle may have been ended meanwhile: one fresh start is allowed before a
    // silent helper counts against the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int error = 0;
        std::unique_ptr<Helper> helper = TakeHelper(error);
        if (!helper) return MediaInfoStatus::kNoAnswer;
        std::string reply;
        switch (helper->Ask(utf8, reply)) {
            case Helper::Result::kReply:
                GiveBack(std::move(helper));
                return ReadReply(reply, values);
            case Helper::Result::kNotReady:
                return MediaInfoStatus::kNoAnswer;  // it never reached the file
            case Helper::Result::kTimedOut:
                return MediaInfoStatus::kOverLimit;  // the helper is ended with its object
            case Helper::Result::kDied:
                if (helper->End() || !helper->reused) return MediaInfoStatus::kOverLimit;
                break;
        }
    }
    return MediaInfoStatus::kOverLimit;
}

double ParseDurationString3(const std::wstring& text) {
    double parts[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t colon = i < 2 ? text.find(L':', start) : std::wstring::npos;
        std::wstring piece = text.substr(start, colon == std::wstring::npos ? std::wstring::npos : colon - start);
        parts[i] = ToNumber(piece);
        if (colon == std::wstring::npos) {
            // Fewer than three parts: what was read are the trailing ones.
            if (i < 2) {
                double read[3] = {0, 0, 0};
                for (int k = 0; k <= i; ++k) read[2 - i + k] = parts[k];
                return read[0] * 3600 + read[1] * 60 + read[2];
            }
            break;
        }
        start = colon + 1;
    }
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

double GetMediaInfoDuration(const std::wstring& path) {
    MediaInfoValues v;
    QueryMediaInfo(path, v);
    return v.durationSec;
}

double GetMediaInfoAudioBitRate(const std::wstring& path) {
    MediaInfoValues v;
    QueryMediaInfo(path, v);
    return v.audioKbps;
}

int64_t GetMediaInfoVideoBitRate(const std::wstring& path) {
    MediaInfoValues v;
    QueryMediaInfo(path, v);
    return v.videoKbps;
}

}  // namespace mc
