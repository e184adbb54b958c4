// Sources that cannot be read as files, on every road into a page: the folder expansion and a
// drop keep a name whose bytes are not UTF-8 (none is dropped unseen), and the batch refuses it
// and any FIFO or device with its reason before the page's own check ever opens it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "foundation/source_check.h"
#include "shell/page_helpers.h"
#include "shell/page_interfaces.h"
#include "shell_env.h"
#include "support/headless_window.h"
#include "support/hostile_sources.h"
#include "support/message_pump.h"
#include "win32/files.h"
#include "win32/ole.h"

namespace {

namespace fs = shelltest::fs;

// A page whose own check opens every path it is given, as the modules' probes do.
class OpeningPage : public ICompressPart {
 public:
  explicit OpeningPage(HWND host) : host_(host) {}
  // Runs the batch for the video module with a check that records each path and opens it, counting
  // a row for each open that works. The last lambda reports whether any row was loaded.
  void LoadFiles(std::vector<std::wstring> paths) override {
    RunLoadingBatch(
        paths, host_, kModuleVideo,
        [this](const std::wstring& path, std::wstring& reason) {
          // seen lists only the paths the batch let through to the page's check, which the second
          // test uses to show what was refused earlier.
          seen.push_back(path);
          FILE* f = std::fopen(win32::PathToUtf8(path).c_str(), "rb");
          if (f == nullptr) {
            reason = L"文件不存在";
            return false;
          }
          std::fclose(f);
          ++rows;
          return true;
        },
        [this] { return rows > 0; });
  }
  // The remaining overrides do nothing and report success.
  void UpdateOutputDir(bool) override {}
  bool OnActivate(int, int) override { return true; }
  bool StopAndClear() override { return true; }
  bool ConfirmSwitch(std::wstring) override { return true; }
  void UpdateListViews() override {}

  std::vector<std::wstring> seen;
  int rows = 0;

 private:
  HWND host_;
};

class SourceAdmissionTest : public shelltest::ShellEnv {
 protected:
  void SetUp() override {
    ShellEnv::SetUp();
    window.emplace([this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      // Each import-failure report posted to the window raises reports, which the second test
      // waits on.
      if (msg == WM_LP_IMPORT_FAILURES) ++reports;
      return 0;
    });
  }
  void TearDown() override {
    window.reset();
    ShellEnv::TearDown();
  }
  std::optional<testsupport::HeadlessWindow> window;
  int reports = 0;
};

TEST_F(SourceAdmissionTest, EveryRoadKeepsANameThatWasNotUtf8) {
  const fs::path top = root / "drop";
  WriteBytes(top / "good.jpg", "g");
  const fs::path lostFile = testsupport::NonUtf8Name(top, "photo", "jpg");
  WriteBytes(lostFile, "x");
  const fs::path lostFolder = testsupport::NonUtf8Name(top, "album", "d");
  WriteBytes(lostFolder / "inner.jpg", "x");
  const fs::path single = testsupport::NonUtf8Name(root, "alone", "png");
  WriteBytes(single, "x");

  std::vector<std::wstring> fromFolder;
  // The folder yields three entries: the non-UTF-8 folder is kept as one entry rather than walked
  // into inner.jpg, next to the lost file and good.jpg. Sorting both sides makes the order
  // irrelevant.
  CollectFilesFromPath(W(top).c_str(), fromFolder);
  std::sort(fromFolder.begin(), fromFolder.end());
  std::vector<std::wstring> expected{testsupport::AsReceived(lostFolder), testsupport::AsReceived(lostFile),
                                     W(top / "good.jpg")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fromFolder, expected);

  // A file dialog or a drop hands over the name already converted.
  std::vector<std::wstring> fromPath;
  CollectFilesFromPath(testsupport::AsReceived(single).c_str(), fromPath);
  EXPECT_EQ(fromPath, std::vector<std::wstring>{testsupport::AsReceived(single)});
  // Of the two dropped names only the existing one comes back, because gone.jpg was never written.
  HGLOBAL block = win32::MakeDropFilesBlock({testsupport::AsReceived(single), W(root / "gone.jpg")});
  std::vector<std::wstring> fromDrop;
  // The block is locked only while it is read and is freed right after.
  CollectDroppedFiles(static_cast<HDROP>(GlobalLock(block)), fromDrop);
  GlobalUnlock(block);
  GlobalFree(block);
  EXPECT_EQ(fromDrop, std::vector<std::wstring>{testsupport::AsReceived(single)});
}

TEST_F(SourceAdmissionTest, TheBatchRefusesFifosDevicesAndLostNamesBeforeThePageOpensThem) {
  const fs::path dir = root / "src";
  WriteBytes(dir / "clip.mp4", "x");
  const fs::path fifo = dir / "stream.mp4";
  ASSERT_TRUE(testsupport::MakeFifo(fifo));
  const fs::path lost = testsupport::NonUtf8Name(dir, "movie", "mp4");
  WriteBytes(lost, "x");
  std::vector<std::wstring> collected;
  CollectFilesFromPath(W(dir).c_str(), collected);
  // A device path is added by hand, giving four sources: the regular clip, the FIFO, the lost name
  // and /dev/zero.
  collected.push_back(L"/dev/zero");
  ASSERT_EQ(collected.size(), 4u);

  OpeningPage page(window->hwnd);
  const auto before = testsupport::TreeOf(root);
  // Waits up to 300000 ms, five minutes, for the single failure report.
  EXPECT_TRUE(testsupport::LoadWithin([&] { page.LoadFiles(collected); }, [&] { return reports == 1; }, {fifo},
                                      std::chrono::milliseconds(300000)));
  EXPECT_EQ(page.seen, std::vector<std::wstring>{W(dir / "clip.mp4")});
  EXPECT_EQ(page.rows, 1);
  // loadedFiles counts all four sources, refused ones included, while rows counts only the clip
  // the page opened.
  EXPECT_EQ(page.loadedFiles.load(), 4);
  // Failures are grouped by reason: the FIFO and the device under kSourceNotRegularFile, the lost
  // name under kSourceNameNotUtf8, and no third reason.
  std::vector<std::wstring> notRegular = page.importFailures[kSourceNotRegularFile];
  std::sort(notRegular.begin(), notRegular.end());
  EXPECT_EQ(notRegular, (std::vector<std::wstring>{L"/dev/zero", W(fifo)}));
  EXPECT_EQ(page.importFailures[kSourceNameNotUtf8], std::vector<std::wstring>{testsupport::AsReceived(lost)});
  EXPECT_EQ(page.importFailures.size(), 2u);
  // The tree is the same as before the load, so nothing under root was created or removed.
  EXPECT_EQ(testsupport::TreeOf(root), before);
}

}  // namespace
