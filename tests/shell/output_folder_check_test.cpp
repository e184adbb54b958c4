// The output-folder check with fake prompts and fake free space.
#include <gtest/gtest.h>

#include <map>

#include "shell/output_folder_check.h"
#include "shell_env.h"
#include "win32/folders.h"

namespace {

namespace fs = shelltest::fs;

// kSub is the folder name added under a suggestion root, so every expected suggestion below is
// built as root + "/" + kSub.
constexpr const wchar_t* kSub = L"Corvina图片压缩软件";
constexpr std::uint64_t kMiB = 1024 * 1024;

// Each prompt is logged in calls as "kind:argument", so a test checks both which prompt came up
// and which folder it offered. A prompt with no suggestion logs a bare "suggested:" or
// "lowspace:". The fields set the answers.
struct FakePrompts : IUIShareCustom {
  bool PromptSuggestedFolder(std::wstring folder) override {
    calls.push_back(L"suggested:" + folder);
    return suggestedAnswer;
  }
  int PromptLowSpace(std::wstring suggestion) override {
    calls.push_back(L"lowspace:" + suggestion);
    return lowSpaceAnswer;
  }
  bool suggestedAnswer = true;
  // As traced in NotEnoughSpaceAnswers: with a suggestion, 1 takes it, 0 keeps the folder and -1
  // gives ""; with no suggestion, 0 keeps the folder and 1 gives "".
  int lowSpaceAnswer = 0;
  std::vector<std::wstring> calls;
};

class OutputFolderTest : public shelltest::ShellEnv {
 protected:
  // Free space by path prefix (longest match); roots offered for suggestions.
  OutputFolderDisks Disks() {
    OutputFolderDisks d;
    // The longest matching key wins, and a path that matches no key has 0 bytes free. For example,
    // with free[root] = 500 MiB and free[root/small] = 10 MiB, a path under root/small gets 10
    // MiB.
    d.freeBytes = [this](const std::wstring& path) {
      std::uint64_t best = 0;
      std::size_t bestLen = 0;
      for (const auto& [prefix, bytes] : free)
        if (path.rfind(prefix, 0) == 0 && prefix.size() >= bestLen) {
          best = bytes;
          bestLen = prefix.size();
        }
      return best;
    };
    // The lambda returns the roots vector as it stands at each call, so a test can change roots
    // between checks.
    d.suggestionRoots = [this] { return roots; };
    return d;
  }
  // With the 100 MiB default minimum, a folder with 50 MiB free is short of room and one with 200
  // MiB is not.
  std::wstring Check(const std::wstring& folder, std::uint64_t minimum = 100 * kMiB) {
    return CheckOutputFolder(folder, minimum, kSub, prompts, Disks());
  }
  std::wstring Dir(const char* name) {
    fs::create_directories(root / name);
    return W(root / name);
  }

  FakePrompts prompts;
  std::map<std::wstring, std::uint64_t> free;
  std::vector<std::wstring> roots;
};

TEST_F(OutputFolderTest, WritableFolderWithRoomIsKeptAndLeavesNothing) {
  // The probe has to remove whatever it writes and leave "keep" and the user's own "test" file as
  // they were.
  const std::wstring out = Dir("out");
  free[out] = 200 * kMiB;
  fs::create_directories(root / "out" / "keep");
  WriteBytes(root / "out" / "test", "mine");  // the probe takes another name
  EXPECT_EQ(Check(out), out);
  // A path with a trailing separator comes back exactly as given.
  EXPECT_EQ(Check(out + L"/"), out + L"/");
  EXPECT_TRUE(prompts.calls.empty());
  std::vector<std::string> left;
  // The folder is listed after both checks, so a probe file left behind by either check would
  // appear here.
  for (const auto& e : fs::directory_iterator(root / "out")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keep", "test"}));
  std::ifstream f(root / "out" / "test");
  std::string content;
  f >> content;
  EXPECT_EQ(content, "mine");
}

TEST_F(OutputFolderTest, MissingFolderIsCreated) {
  // Only root has a free-space entry, and the longest-prefix rule gives a/b/c the same 500 MiB.
  const std::wstring out = W(root / "a" / "b" / "c");
  free[W(root)] = 200 * kMiB;
  EXPECT_EQ(Check(out), out);
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  EXPECT_TRUE(prompts.calls.empty());
}

TEST_F(OutputFolderTest, UnwritableFolderOffersASuggestion) {
  // A plain file stands where a folder is needed, so root/blocker/out cannot be created no matter
  // how much room there is.
  WriteBytes(root / "blocker", "a file where a folder should be");
  const std::wstring out = W(root / "blocker" / "out");
  free[W(root)] = 500 * kMiB;  // room is not the problem
  const std::wstring small = Dir("small"), big = Dir("big");
  free[small] = 10 * kMiB;
  free[big] = 900 * kMiB;
  // small comes first, but its 10 MiB is under the 100 MiB minimum, so big (900 MiB) is the one
  // suggested.
  roots = {small, big};
  const std::wstring suggestion = big + L"/" + kSub;

  prompts.suggestedAnswer = true;
  EXPECT_EQ(Check(out), suggestion);
  prompts.suggestedAnswer = false;
  // Declining the suggestion gives "", which means no usable folder.
  EXPECT_EQ(Check(out), L"");
  EXPECT_EQ(prompts.calls, (std::vector<std::wstring>{L"suggested:" + suggestion, L"suggested:" + suggestion}));
  // The suggested folder was only made to test it.
  EXPECT_FALSE(fs::exists(root / "big" / win32::WideToUtf8Str(kSub)));
}

TEST_F(OutputFolderTest, UnwritableFolderWithoutSuggestionIsNeverUsable) {
  WriteBytes(root / "blocker", "x");
  const std::wstring out = W(root / "blocker" / "out");
  free[W(root)] = 500 * kMiB;
  // kSub cannot be made under a root that is a file, so no suggestion exists. The prompt still
  // comes up, with an empty folder.
  WriteBytes(root / "fileroot", "x");  // a root where nothing can be made
  roots = {W(root / "fileroot")};
  prompts.suggestedAnswer = true;
  // Even a "yes" answer gives "", because there is nothing to switch to.
  EXPECT_EQ(Check(out), L"");
  EXPECT_EQ(prompts.calls, (std::vector<std::wstring>{L"suggested:"}));
}

TEST_F(OutputFolderTest, NotEnoughSpaceAnswers) {
  const std::wstring out = Dir("out");
  const std::wstring big = Dir("big");
  // 50 MiB is under the default minimum, so every case below reaches the low-space prompt.
  free[out] = 50 * kMiB;
  free[big] = 900 * kMiB;
  const std::wstring suggestion = big + L"/" + kSub;
  struct Case {
    bool withRoot;
    int answer;
    std::wstring expected;
    std::wstring call;
  };
  const Case cases[] = {
      {true, 1, suggestion, L"lowspace:" + suggestion},
      {true, 0, out, L"lowspace:" + suggestion},
      {true, -1, L"", L"lowspace:" + suggestion},
      {false, 0, out, L"lowspace:"},
      {false, 1, L"", L"lowspace:"},
  };
  for (const auto& c : cases) {
    // Without roots there is no suggestion, and the answers then mean something else (see
    // lowSpaceAnswer).
    roots = c.withRoot ? std::vector<std::wstring>{big} : std::vector<std::wstring>{};
    prompts.calls.clear();
    prompts.lowSpaceAnswer = c.answer;
    EXPECT_EQ(Check(out), c.expected) << c.withRoot << " " << c.answer;
    EXPECT_EQ(prompts.calls, std::vector<std::wstring>{c.call});
  }
  // The video minimum with room for pictures only.
  free[out] = 500 * kMiB;
  roots.clear();
  prompts.calls.clear();
  prompts.lowSpaceAnswer = 0;
  // 500 MiB passes the default minimum with no prompt but fails the video minimum. So the video
  // minimum is above 500 MiB, and only the second call prompts.
  EXPECT_EQ(Check(out, kMinFreeBytesDefault), out);
  EXPECT_EQ(Check(out, kMinFreeBytesVideo), out);
  EXPECT_EQ(prompts.calls, std::vector<std::wstring>{L"lowspace:"});
}

TEST_F(OutputFolderTest, ExistingSuggestionStaysAndTheFolderItselfIsNoSuggestion) {
  const std::wstring big = Dir("big");
  fs::create_directories(root / "big" / win32::WideToUtf8Str(kSub));
  // The folder checked here is the same path a suggestion for big would produce.
  const std::wstring product = big + L"/" + kSub;
  free[big] = 50 * kMiB;
  roots = {big};
  prompts.lowSpaceAnswer = 0;
  // Short of space in the product folder itself: only the prompt without suggestion.
  EXPECT_EQ(Check(product), product);
  EXPECT_EQ(prompts.calls, std::vector<std::wstring>{L"lowspace:"});
  // A suggestion folder that already existed is kept, unlike the test-only one in
  // UnwritableFolderOffersASuggestion.
  EXPECT_TRUE(fs::is_directory(root / "big" / win32::WideToUtf8Str(kSub)));
}

TEST_F(OutputFolderTest, DefaultSuggestionPlacesExcludeTheRootAndIncludeHome) {
  // These are the real default places, read in the test environment, where the home folder lies
  // under root.
  const auto places = DefaultOutputFolderDisks().suggestionRoots();
  EXPECT_EQ(std::count(places.begin(), places.end(), L"/"), 0);
  EXPECT_EQ(std::count(places.begin(), places.end(), W(root / "home")), 1);
}

TEST(OutputFolderPrompts, TextsAndAnswers) {
  const ShareCustomPrompt suggested = BuildSuggestedFolderPrompt(L"/media/d/P");
  EXPECT_EQ(suggested.title, L"提示");
  EXPECT_EQ(suggested.firstButton, L"更换到推荐目录");
  EXPECT_EQ(suggested.secondButton, L"取消");
  EXPECT_EQ(suggested.lines, (std::vector<std::wstring>{L"当前路径下无法创建文件，推荐导出至", L"/media/d/P"}));
  // With an empty folder, the suggested-folder prompt drops its second line.
  EXPECT_EQ(BuildSuggestedFolderPrompt(L"").lines, std::vector<std::wstring>{L"当前路径下无法创建文件"});

  const ShareCustomPrompt low = BuildLowSpacePrompt(L"/media/d/P");
  EXPECT_EQ(low.firstButton, L"更换到推荐目录");
  EXPECT_EQ(low.secondButton, L"继续处理");
  EXPECT_EQ(low.lines[0], L"输出目录剩余空间不足，继续处理可能导致部分任务失败，推荐导出至");
  // With no suggestion, the low-space prompt swaps its buttons and splits its text across two
  // lines.
  const ShareCustomPrompt lowAlone = BuildLowSpacePrompt(L"");
  EXPECT_EQ(lowAlone.firstButton, L"继续处理");
  EXPECT_EQ(lowAlone.secondButton, L"取消处理");
  EXPECT_EQ(lowAlone.lines, (std::vector<std::wstring>{L"输出目录剩余空间不足，继续处理可能导", L"致部分任务失败"}));

  // Each row is (has suggestion, dialog result, answer). With a suggestion, 1→1, 2→0, 8→-1, and an
  // unknown result such as 100→0. With no suggestion, 1→0 and both 2 and 8→1.
  const std::tuple<bool, int, int> lowAnswers[] = {
      {true, 1, 1}, {true, 2, 0}, {true, 8, -1}, {true, 100, 0}, {false, 1, 0}, {false, 2, 1}, {false, 8, 1}};
  for (const auto& [withSuggestion, box, answer] : lowAnswers)
    EXPECT_EQ(LowSpaceAnswer(withSuggestion ? L"/s" : L"", box), answer) << withSuggestion << box;
  // Only result 1 accepts the suggested folder.
  EXPECT_TRUE(SuggestedFolderAnswer(1));
  EXPECT_FALSE(SuggestedFolderAnswer(2));
  EXPECT_FALSE(SuggestedFolderAnswer(8));
}

TEST_F(OutputFolderTest, NumberedReservation) {
  const std::wstring out = Dir("r");
  // Each call leaves the returned name taken, so the next call gets "(1)" and then "(2)".
  EXPECT_EQ(ReserveNumberedFilePath(out + L"/test"), out + L"/test");
  EXPECT_EQ(ReserveNumberedFilePath(out + L"/test"), out + L"/test(1)");
  EXPECT_EQ(ReserveNumberedFilePath(out + L"/test"), out + L"/test(2)");
  EXPECT_EQ(ReserveNumberedFilePath(out + L"/a.tar.gz"), out + L"/a.tar.gz");
  // The number goes in before the first dot of the file name, as in a.tar.gz → a(1).tar.gz. A
  // missing parent folder gives "".
  EXPECT_EQ(ReserveNumberedFilePath(out + L"/a.tar.gz"), out + L"/a(1).tar.gz");
  EXPECT_EQ(ReserveNumberedFilePath(out + L"/missing/x"), L"");
}

}  // namespace
