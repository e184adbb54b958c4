// MediaInfo runs in helper processes with a CPU-time and memory limit per file: a file that
// makes the library run for minutes ends within that bound, the program itself never grows,
// and a machine busy with other work turns no good file away.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "engine/mc_media_probe.h"
#include "engine/mc_mediainfo.h"
#include "engine/mc_mediainfo_protocol.h"
#include "engine/mc_text.h"
#include "engine_fixtures.h"
#include "support/mediainfo_helpers.h"

using namespace enginetest;
using testsupport::EndedChildrenCost;
using testsupport::EndIdleMediaInfoHelpers;
using testsupport::LiveChildren;

namespace {

std::string KnownHostileAvi() {
    const char* source = std::getenv("LP_SOURCE_DIR");
    return std::string(source ? source : ".") + "/fuzz/known/libmediainfo-4gib.avi";
}

std::string RealHelper() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lumapack-mediainfo").string();
}

double OwnPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A stand-in helper: a shell script that speaks as much of the protocol as the case needs.
std::string StandIn(const std::string& name, const std::string& body) {
    const std::string path = TempPath(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// One file's CPU time as the helper counts it, with a second for the limit's granularity and
// one for the helper's start.
constexpr double kCpuBound = mediainfo_protocol::kCpuSecondsPerFile + 2.0;

}  // namespace

// Whatever the machine's speed, the hostile file ends within its CPU and memory bound: either
// the library gives up at the memory cap and answers with nothing (the file keeps FFmpeg's
// values), or it reaches its CPU time and the file is refused.
TEST(MediaInfoLimits, HostileFileEndsWithinItsCpuAndMemoryBoundAndKeepsFfmpegsValuesOrIsRefused) {
    const std::string raw = Fixture("raw.m2v");
    // What FFmpeg alone gives for the file: the probe without any helper.
    mc::SetMediaInfoHelperPath(TempPath("no-such-helper"));
    MCMediaProbe ffmpegOnly;
    std::unique_ptr<MCMediaInfo> reference(ffmpegOnly.Open(KnownHostileAvi().c_str()));
    mc::SetMediaInfoHelperPath("");

    EndIdleMediaInfoHelpers();
    const double ownBefore = OwnPeakMiB();
    const testsupport::ChildCost before = EndedChildrenCost();
    MCMediaProbe probe;
    std::unique_ptr<MCMediaInfo> info(probe.Open(KnownHostileAvi().c_str()));
    EndIdleMediaInfoHelpers();
    const testsupport::ChildCost after = EndedChildrenCost();
    EXPECT_LT(after.cpuSeconds - before.cpuSeconds, kCpuBound) << "the helper's CPU time";
    EXPECT_LT(after.peakMiB, 300.0) << "the helper's peak";
    EXPECT_LT(OwnPeakMiB() - ownBefore, 300.0) << "the program's growth";
    EXPECT_TRUE(LiveChildren().empty()) << "a helper was left behind";

    if (probe.MediaInfoOverLimit()) {
        EXPECT_EQ(info, nullptr);
    } else {
        ASSERT_EQ(info == nullptr, reference == nullptr);
        if (info) {
            EXPECT_EQ(info->durationSec, reference->durationSec);
            EXPECT_EQ(info->video.bitRateKbps, reference->video.bitRateKbps);
            EXPECT_EQ(info->audio.bitRateKbps, reference->audio.bitRateKbps);
            EXPECT_EQ(info->video.width, reference->video.width);
        }
    }

    // The next file is answered; a new Open forgets the refusal.
    std::unique_ptr<MCMediaInfo> next(probe.Open(raw.c_str()));
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(probe.MediaInfoOverLimit());
    EXPECT_NEAR(next->durationSec, 1.0, 0.05) << "the duration only MediaInfo knows";
}

// Each way a helper can fail, with stand-ins that do not depend on the machine's speed. Only a
// helper that fails on the file refuses it; one that never got ready leaves the file to FFmpeg's
// values. A helper slower to start than any answer takes is waited for.
TEST(MediaInfoLimits, OnlyAHelperThatFailsOnTheFileRefusesIt) {
    const std::wstring raw = mc::Utf8ToWide(Fixture("raw.m2v"));
    struct Case {
        const char* name;
        std::string script;
        mc::MediaInfoStatus status;
        double durationSec;
    };
    const std::string ready = "printf " + std::string(1, mediainfo_protocol::kReady);
    const Case cases[] = {
        {"ends-before-ready", "exit 0", mc::MediaInfoStatus::kNoAnswer, 0},
        {"dies-on-the-file", ready + "\nhead -c 4 >/dev/null\nkill -SEGV $$", mc::MediaInfoStatus::kOverLimit, 0},
        // Never answers and spins: its CPU time ends it, however long the machine takes to give
        // it that much.
        {"spins-on-the-file", ready + "\nwhile :; do :; done", mc::MediaInfoStatus::kOverLimit, 0},
        // Never answers and uses no CPU: stuck, ended once it has been idle for the backstop.
        {"stuck-on-the-file", ready + "\nexec sleep 1000", mc::MediaInfoStatus::kOverLimit, 0},
        {"slow-to-start", "sleep 4\nexec " + Quote(RealHelper()) + " \"$@\"", mc::MediaInfoStatus::kAnswered, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndIdleMediaInfoHelpers();
        mc::SetMediaInfoHelperPath(StandIn(c.name, c.script));
        const testsupport::ChildCost before = EndedChildrenCost();
        mc::MediaInfoValues v;
        EXPECT_EQ(mc::QueryMediaInfo(raw, v), c.status);
        EXPECT_NEAR(v.durationSec, c.durationSec, 0.05);
        EndIdleMediaInfoHelpers();
        EXPECT_LT(EndedChildrenCost().cpuSeconds - before.cpuSeconds, kCpuBound);
        EXPECT_TRUE(LiveChildren().empty()) << "a helper was left behind";
    }
    mc::SetMediaInfoHelperPath("");
}

// Busy loops hold every core several times over; fresh helpers, started and asked under that
// load, answer every valid file.
TEST(MediaInfoLimits, ValidFilesAreAnsweredWhileEveryCoreIsBusy) {
    const std::wstring raw = mc::Utf8ToWide(Fixture("raw.m2v"));
    const std::wstring mp3 = mc::Utf8ToWide(Fixture("a.mp3"));
    testsupport::BusyLoops loops(4);
    ASSERT_GT(loops.Count(), 0u);
    for (int round = 0; round < 3; ++round) {
        EndIdleMediaInfoHelpers();  // each round starts its helpers under the load
        std::vector<std::thread> threads;
        std::vector<int> good(8, 0);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                mc::MediaInfoValues v;
                if (mc::QueryMediaInfo(t % 2 ? raw : mp3, v) != mc::MediaInfoStatus::kAnswered) return;
                if (t % 2 ? std::abs(v.durationSec - 1.0) < 0.05 : std::abs(v.audioKbps - 32.0) < 0.5) good[t] = 1;
            });
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < 8; ++t) EXPECT_EQ(good[t], 1) << "round " << round << ", thread " << t;
    }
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
