// MediaInfo runs in helper processes with a time and memory limit: a file that makes the
// library run for minutes is refused within seconds, and the program itself never grows.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "engine/mc_media_probe.h"
#include "engine/mc_mediainfo.h"
#include "engine/mc_text.h"
#include "engine_fixtures.h"

using namespace enginetest;

namespace {

std::string KnownHostileAvi() {
    const char* source = std::getenv("LP_SOURCE_DIR");
    return std::string(source ? source : ".") + "/fuzz/known/libmediainfo-4gib.avi";
}

double PeakMiB(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

TEST(MediaInfoLimits, HostileFileIsRefusedWithinSecondsAndMemory) {
    const double ownBefore = PeakMiB(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    MCMediaProbe probe;
    std::unique_ptr<MCMediaInfo> info(probe.Open(KnownHostileAvi().c_str()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(probe.MediaInfoOverLimit());
    EXPECT_LT(seconds, 5.0);
    EXPECT_LT(PeakMiB(RUSAGE_CHILDREN), 300.0) << "the helper's peak";
    EXPECT_LT(PeakMiB(RUSAGE_SELF) - ownBefore, 300.0) << "the program's growth";

    // The next file is answered by a fresh helper; a new Open forgets the refusal.
    std::unique_ptr<MCMediaInfo> next(probe.Open(Fixture("raw.m2v").c_str()));
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(probe.MediaInfoOverLimit());
    EXPECT_NEAR(next->durationSec, 1.0, 0.05) << "the duration only MediaInfo knows";
}

TEST(MediaInfoLimits, ThreadsQueryAtOnce) {
    const std::wstring raw = mc::Utf8ToWide(Fixture("raw.m2v"));
    const std::wstring mp3 = mc::Utf8ToWide(Fixture("a.mp3"));
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                mc::MediaInfoValues v;
                if (mc::QueryMediaInfo(t % 2 ? raw : mp3, v) != mc::MediaInfoStatus::kAnswered) continue;
                if (t % 2 ? std::abs(v.durationSec - 1.0) < 0.05 : std::abs(v.audioKbps - 32.0) < 0.5) ++good[t];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 20) << "thread " << t;
}

TEST(MediaInfoLimits, MissingHelperGivesNoAnswer) {
    const std::wstring raw = mc::Utf8ToWide(Fixture("raw.m2v"));
    mc::SetMediaInfoHelperPath(TempPath("no-such-helper"));
    mc::MediaInfoValues v;
    EXPECT_EQ(mc::QueryMediaInfo(raw, v), mc::MediaInfoStatus::kNoAnswer);
    EXPECT_EQ(v.durationSec, 0.0);
    // The probe keeps FFmpeg's values and takes the file.
    MCMediaProbe probe;
    std::unique_ptr<MCMediaInfo> info(probe.Open(Fixture("raw.m2v").c_str()));
    EXPECT_NE(info, nullptr);
    EXPECT_FALSE(probe.MediaInfoOverLimit());
    mc::SetMediaInfoHelperPath("");
    EXPECT_EQ(mc::QueryMediaInfo(raw, v), mc::MediaInfoStatus::kAnswered);
}

TEST(MediaInfoLimits, AForkedChildUsesHelpersOfItsOwn) {
    const std::wstring raw = mc::Utf8ToWide(Fixture("raw.m2v"));
    const std::wstring mp3 = mc::Utf8ToWide(Fixture("a.mp3"));
    mc::MediaInfoValues v;
    ASSERT_EQ(mc::QueryMediaInfo(raw, v), mc::MediaInfoStatus::kAnswered);  // a helper kept idle
    // Parent and child query at once; answers crossing between them would show as wrong values.
    auto queries = [&](const std::wstring& path, bool duration) {
        int good = 0;
        for (int i = 0; i < 40; ++i) {
            mc::MediaInfoValues got;
            if (mc::QueryMediaInfo(path, got) != mc::MediaInfoStatus::kAnswered) continue;
            if (duration ? std::abs(got.durationSec - 1.0) < 0.05 && got.audioKbps == 0
                         : std::abs(got.audioKbps - 32.0) < 0.5)
                ++good;
        }
        return good;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(queries(mp3, false) == 40 ? 0 : 1);
    EXPECT_EQ(queries(raw, true), 40);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mc::QueryMediaInfo(raw, v), mc::MediaInfoStatus::kAnswered);
}
