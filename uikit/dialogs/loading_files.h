#pragma once
// SDlgLoadingFiles: stands in front of the main window while a page takes in a batch of files
// on a loader thread; shows the page's count, mirrors it on the taskbar and lets the user stop.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "shell/page_interfaces.h"
#include "uikit/dlg_base.h"

namespace SOUI {

class SProgress;

constexpr UINT_PTR IDT_LOADING_PROGRESS = 67;

// Where the taskbar progress goes; the main window installs the real one.
struct LoadingProgressSink {
  std::function<void(int done, int total)> set;
  std::function<void()> clear;
};

class SDlgLoadingFiles : public SDlgBase {
 public:
  SDlgLoadingFiles(std::vector<std::wstring> paths, ILoadingFilePart* page);
  ~SDlgLoadingFiles() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool _HandleEvent(EventArgs* evt) override;

  // The one way the dialog ends: asks the page to stop, waits for the path under way, code 8.
  void StopLoading();
  int IsRunning() const { return running_.load(); }
  int Total() const { return total_; }
  SProgress* Progress() const { return progress_; }

  static void SetProgressSink(LoadingProgressSink sink);

 protected:
  void OnInitDialog();
  void OnProgressTimer();

  std::atomic<int> running_{0};  // read by the main window while the loop runs
  int start_value_ = 0;
  int total_ = 0;
  SProgress* progress_ = nullptr;
  ILoadingFilePart* page_ = nullptr;
  std::unique_ptr<std::thread> loader_;
  std::vector<std::wstring> paths_;
};

}  // namespace SOUI
