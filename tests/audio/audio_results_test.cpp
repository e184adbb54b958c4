// Audio results appear under their final names only when whole: a run killed mid-conversion
// leaves nothing under a final name, and a stop or a failure leaves no file at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "audio_fixtures.h"
#include "foundation/global_setting.h"
#include "foundation/result_file.h"
#include "modules/audio/audio_tasks.h"
#include "modules/audio/module_manager.h"
#include "support/temp_env.h"
#include "support/work_name_swaps.h"
#include "win32/text.h"

using namespace audiotest;
namespace fs = std::filesystem;

namespace {

SStringW S(const std::string& utf8) { return win32::Utf8ToWideStr(utf8).c_str(); }
std::string U(const SStringW& s) { return win32::WideToUtf8Str(s.c_str()); }

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Calls back once the conversion is a quarter done.
struct AtQuarter : IProgressHandler {
    std::function<void()> then;
    std::atomic<bool> fired{false};
    bool OnMergeProgress(const std::wstring&, int64_t, int64_t) override { return true; }
    bool OnProgress(const std::wstring&, int64_t done, int64_t total) override {
        if (total > 0 && done * 4 > total && !fired.exchange(true)) then();
        return true;
    }
    void OnMergeStep(int, int) override {}
};

std::shared_ptr<CaTaskCompress> MakeTask(CaModuleManager& m, const std::string& path, int type, const std::string& out) {
    auto t = std::make_shared<CaTaskCompress>();
    t->key = S(path);
    t->settings.format = FindAudioFormat(type);
    t->settings.outputDirMode = 1;
    t->settings.outputDir = S(out);
    t->itemStore = &m.itemStore;
    return t;
}

class AudioResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlobalSetting::Instance().doneCreatDir = false;
        fs::create_directories(src);
        fs::create_directories(out);
    }
    testsupport::ScopedXdgEnv env{"lp-audio-results-"};
    fs::path src = env.root() / "src", out = env.root() / "out";
};

}  // namespace

TEST_F(AudioResultsTest, AKilledRunLeavesNothingUnderAFinalName) {
    const std::string wav = (src / "long.wav").string();
    MakeTone(wav, 44100, 2, 60.0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The run to be killed: a quarter through, it tells the parent and waits for its end.
        CaModuleManager m;
        m.AddItem(S(wav));
        if (!m.SubmitInfoTask(S(wav), nullptr)) ::_exit(2);
        auto task = MakeTask(m, wav, kAudioTypeMp3, out.string());
        AtQuarter quarter;
        quarter.then = [&] {
            (void)!::write(ready[1], "k", 1);
            for (;;) ::pause();
        };
        task->progressSink = &quarter;
        task->Run();
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child never got a quarter through";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Only the hidden work file is left, and the next start removes it.
    std::set<std::string> left = Names(out);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsResultWorkName(S(*left.begin()).c_str())) << *left.begin();
    RemoveLeftoverResults();
    EXPECT_TRUE(Names(out).empty());

    // The next run gets the plain name.
    CaModuleManager m;
    m.AddItem(S(wav));
    ASSERT_TRUE(m.SubmitInfoTask(S(wav), nullptr));
    auto task = MakeTask(m, wav, kAudioTypeMp3, out.string());
    task->Run();
    EXPECT_EQ(U(task->outputPath), (out / "long.mp3").string());
    EXPECT_EQ(Names(out), std::set<std::string>{"long.mp3"});
}

TEST_F(AudioResultsTest, StopsFailuresAndKeptSourcesLeaveOnlyWholeResults) {
    CaModuleManager m;
    // Stopped a quarter through a special source: no output, no work file, no temporary WAV.
    const std::string ape = (src / "a.ape").string();
    fs::copy_file(Resource("tone_44k_stereo.ape"), ape);
    m.AddItem(S(ape));
    ASSERT_TRUE(m.SubmitInfoTask(S(ape), nullptr));
    const std::string tempWav = U(m.GetItem(S(ape)).tempWavPath);
    auto stopped = MakeTask(m, ape, kAudioTypeFlac, out.string());
    AtQuarter quarter;
    quarter.then = [&] { stopped->Stop(); };
    stopped->progressSink = &quarter;
    stopped->Run();
    EXPECT_TRUE(quarter.fired);
    EXPECT_TRUE(Names(out).empty());
    EXPECT_FALSE(fs::exists(tempWav));

    // A result larger than its source in another type fails and leaves nothing.
    const std::string mp3 = (src / "small.mp3").string();
    MakeTone(mp3, 8000, 1, 1.0, "-c:a libmp3lame -b:a 8k");
    m.AddItem(S(mp3));
    ASSERT_TRUE(m.SubmitInfoTask(S(mp3), nullptr));
    auto grows = MakeTask(m, mp3, kAudioTypeWav, out.string());
    grows->Run();
    EXPECT_TRUE(Names(out).empty());

    // In the same type the result is never larger than the source (else the source's copy),
    // under the plain final name.
    auto kept = MakeTask(m, mp3, kAudioTypeSameAsSource, out.string());
    kept->Run();
    EXPECT_EQ(Names(out), std::set<std::string>{"small.mp3"});
    EXPECT_LE(fs::file_size(out / "small.mp3"), fs::file_size(mp3));
}

// Someone else who may write in the output folder swaps the work file's name, as soon as it is
// made or just before it is named, for a link to another file, a hard link, a FIFO or a
// folder: the engine's output and the source's kept copy still go only into the file the task
// made, nothing is named, and the row fails with a reason.
TEST_F(AudioResultsTest, ATaskWritesOnlyIntoTheWorkFileItMade) {
    const std::string wav = (src / "tone.wav").string(), mp3 = (src / "small.mp3").string();
    MakeTone(wav, 44100, 2, 2.0);
    MakeTone(mp3, 8000, 1, 1.0, "-c:a libmp3lame -b:a 8k");
    CaModuleManager m;
    for (const std::string& path : {wav, mp3}) {
        m.AddItem(S(path));
        ASSERT_TRUE(m.SubmitInfoTask(S(path), nullptr));
    }
    struct Case {
        std::string source;
        int type;
    };
    // Converted, and kept: in its own type the source's copy is the result.
    for (const Case& a : {Case{wav, kAudioTypeMp3}, Case{mp3, kAudioTypeSameAsSource}}) {
        for (const testsupport::WorkNameSwapCase& c : testsupport::kWorkNameSwaps) {
            SCOPED_TRACE(a.source + " " + c.name);
            const fs::path folder = out / (fs::path(a.source).filename().string() + "-" + c.name);
            fs::create_directories(folder);
            testsupport::ScopedWorkNameSwap swap(c, env.root() / (std::string(c.name) + ".victim"));
            auto task = MakeTask(m, a.source, a.type, folder.string());
            task->Run();
            EXPECT_TRUE(task->outputPath.IsEmpty());
            EXPECT_EQ(task->message, L"输出路径错误");
            swap.ExpectNothingElseChanged(folder);
        }
    }
}
