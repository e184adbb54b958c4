// The batch contract of the page interface and the drop target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/headless_window.h"
#include "support/message_pump.h"
#include "support/temp_env.h"
#include "shell/page_interfaces.h"
#include "win32/text.h"

namespace {

// A page whose list takes every path not ending in ".bad"; it can ask to stop at one path.
class FakePage : public ICompressPart {
 public:
  explicit FakePage(HWND host) : host_(host) {}
  void LoadFiles(std::vector<std::wstring> paths) override {
    // Each path goes to the first callback, which either accepts it as a row or fills reason and
    // refuses it. The last callback tells the batch whether any row was added.
    RunLoadingBatch(
        paths, host_, kModuleGif,
        [this](const std::wstring& path, std::wstring& reason) {
          // Asking to stop still lets this path be judged and counted, as
          // StopFinishesThePathUnderWay shows.
          if (path == stopAt) stopLoading.store(1);
          // The size check keeps compare from starting before the beginning of a short path.
          if (path.size() >= 4 && path.compare(path.size() - 4, 4, L".bad") == 0) {
            reason = L"不支持该文件格式";
            return false;
          }
          ++rows;
          return true;
        },
        [this] { return rows > 0; });
  }
  void UpdateOutputDir(bool) override {}
  bool OnActivate(int, int) override { return true; }
  bool StopAndClear() override { return true; }
  bool ConfirmSwitch(std::wstring) override { return true; }
  void UpdateListViews() override {}

  std::wstring stopAt;
  int rows = 0;

 private:
  HWND host_;
};

struct Posted {
  WPARAM wParam;
  LPARAM lParam;
};

class LoadingBatchTest : public ::testing::Test {
 protected:
  // Declared first: the runtime and data folders point at a scratch folder before the window is made.
  testsupport::ScopedXdgEnv env;
  // Only WM_LP_IMPORT_FAILURES is recorded, and every message returns 0.
  LoadingBatchTest()
      : window([this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
          if (msg == WM_LP_IMPORT_FAILURES) posted.push_back({w, l});
          return 0;
        }) {}
  // A file of that name in the scratch folder: only files that exist reach a page's own checks.
  std::wstring File(const std::string& name) {
    const std::filesystem::path p = env.root() / name;
    std::ofstream(p) << "x";
    return win32::Utf8ToWideStr(p.string());
  }
  // posted is declared before window, so it exists when the window is built and is destroyed after
  // it.
  std::vector<Posted> posted;
  testsupport::HeadlessWindow window;
};

TEST_F(LoadingBatchTest, NoPathAccepted) {
  FakePage page(window.hwnd);
  // This leftover failure is absent from the result below, which holds only the two reasons from
  // this batch.
  page.AddLoadFailure(L"old", L"/left/over");
  const std::wstring a = File("a.bad"), b = File("b.bad");
  const std::wstring gone = win32::Utf8ToWideStr((env.root() / "gone.png").string());
  page.LoadFiles({a, gone, b});
  ASSERT_TRUE(testsupport::PumpUntil([&] { return posted.size() == 1; }));
  EXPECT_EQ(posted[0].wParam, reinterpret_cast<WPARAM>(&page.importFailures));
  // lParam is -1 when no path was accepted. It carries the module id when some row was added, as
  // in the next test.
  EXPECT_EQ(posted[0].lParam, -1);
  EXPECT_EQ(page.importFailures.size(), 2u);
  EXPECT_EQ(page.importFailures[L"不支持该文件格式"], (std::vector<std::wstring>{a, b}));
  // A file that is not there is named so, whatever the page would call its format.
  EXPECT_EQ(page.importFailures[L"文件不存在"], std::vector<std::wstring>{gone});
  // loadedFiles counts every path handled, the missing one included, and busy returns to 0 when
  // the batch ends.
  EXPECT_EQ(page.loadedFiles.load(), 3);
  EXPECT_EQ(page.busy.load(), 0);
}

TEST_F(LoadingBatchTest, StopFinishesThePathUnderWay) {
  FakePage page(window.hwnd);
  page.stopAt = File("2.bad");
  // The stop is asked at the second path, so only 1.png and 2.bad are handled, and 3.png and 4.png
  // are never reached.
  page.LoadFiles({File("1.png"), page.stopAt, File("3.png"), File("4.png")});
  ASSERT_TRUE(testsupport::PumpUntil([&] { return posted.size() == 1; }));
  EXPECT_EQ(posted[0].lParam, kModuleGif);
  EXPECT_EQ(page.loadedFiles.load(), 2);
  EXPECT_EQ(page.rows, 1);
  EXPECT_EQ(page.importFailures[L"不支持该文件格式"], std::vector<std::wstring>{page.stopAt});
}

class RecordingHandler : public IFileDropHandler {
 public:
  void OnDropFiles(HDROP drop) override {
    calls.push_back(drop ? L"drop" : L"drop-null");
    if (drop == nullptr) return;
    // 0xFFFFFFFF as the index makes DragQueryFileW return the number of files, not a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      wchar_t name[260] = {};
      DragQueryFileW(drop, i, name, 260);
      files.push_back(name);
    }
  }
  void OnDragEnter(IDataObject*, DWORD, POINTL) override { calls.push_back(L"enter"); }
  void OnDragLeave() override { calls.push_back(L"leave"); }
  std::vector<std::wstring> calls;
  std::vector<std::wstring> files;
};

// Data that carries no file list.
class TextOnlyData : public IDataObject {
 public:
  // It refuses every interface. AddRef and Release return a fixed 1, because the object lives on
  // the stack.
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetData(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
};

TEST(DropTarget, DragAndDropReachTheHandler) {
  RecordingHandler handler;
  auto* target = new CDropTarget(&handler);
  IDataObject* data = win32::CreateFileDropDataObject({L"/p/a.jpg", L"/p/照片.png"});
  DWORD effect = DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(data, 0, POINTL{10, 20}, &effect), S_OK);
  // The effect is set to link whatever effect the caller asked for.
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_LINK));
  EXPECT_EQ(handler.point.x, 10);
  effect = DROPEFFECT_NONE;
  EXPECT_EQ(target->DragOver(0, POINTL{11, 21}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_LINK));
  EXPECT_EQ(handler.point.x, 10);  // DragOver leaves the handler alone
  effect = DROPEFFECT_NONE;
  EXPECT_EQ(target->Drop(data, 0, POINTL{30, 40}, &effect), S_OK);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_LINK));
  EXPECT_EQ(handler.point.y, 40);
  EXPECT_EQ(handler.files, (std::vector<std::wstring>{L"/p/a.jpg", L"/p/照片.png"}));
  EXPECT_EQ(target->DragLeave(), S_OK);

  TextOnlyData text;
  effect = DROPEFFECT_COPY;
  // Data with no file list gives S_FALSE, leaves the effect unchanged and calls OnDropFiles with
  // null.
  EXPECT_EQ(target->Drop(&text, 0, POINTL{1, 2}, &effect), S_FALSE);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // DragOver adds no call, so the log holds only enter, drop, leave and the null drop.
  EXPECT_EQ(handler.calls, (std::vector<std::wstring>{L"enter", L"drop", L"leave", L"drop-null"}));

  void* out = nullptr;
  EXPECT_EQ(target->QueryInterface(IID_IDropTarget, &out), S_OK);
  EXPECT_EQ(out, static_cast<IDropTarget*>(target));
  EXPECT_EQ(target->QueryInterface(IID_IDataObject, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The first Release balances the reference QueryInterface returned. The second brings the count
  // from the new to zero.
  EXPECT_EQ(target->Release(), 1u);
  EXPECT_EQ(target->Release(), 0u);
  data->Release();
}

}  // namespace
