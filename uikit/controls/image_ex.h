#pragma once
// "imgex": an image control that also shows a picture loaded from a URL (or a "file:///"
// path) on a worker of its own; the worker posts 11025 to the host, which passes it on.
#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/task_pool.h"
#include "soui/controls.h"

namespace SOUI {

constexpr UINT WM_IMAGE_LOADED = 11025;

// The picture shared between a control and its loaders.
struct CASyncBitmap {
  std::mutex lock;
  std::atomic<bool> enabled{true};
  SAutoRefPtr<IBitmap> picture;
  // Written by the control on the UI thread, read by the loaders on their workers.
  std::atomic<bool> round{false};
  std::atomic<int> loadsDone{0};  // loaders that have run to their end
  bool LoadFromFile(const SStringW& path, const std::atomic<bool>& stop);
  bool LoadFromMemory(const std::string& bytes, const std::atomic<bool>& stop);
};

class SImageWndEx;

class CLoadFile : public ITask {
 public:
  CLoadFile(HWND host, SStringW url, std::shared_ptr<CASyncBitmap> record, SImageWndEx* control,
            int connectMs, int sendMs, int recvMs, int attempts);
  void Run() override;
  void Stop() override { stop_ = true; }
  bool Succeeded() const { return succeeded_; }
  int AttemptsMade() const { return attempts_made_; }

 private:
  bool LoadOnce();
  bool Download();
  std::atomic<bool> stop_{false};
  HWND host_;
  SStringW url_;
  std::shared_ptr<CASyncBitmap> record_;
  SImageWndEx* control_;
  int connect_ms_, send_ms_, recv_ms_, attempts_;
  bool succeeded_ = false;
  int attempts_made_ = 0;
};

class SImageWndEx : public SImageWnd {
  SOUI_CLASS_NAME(SImageWndEx, SImageWnd, L"imgex")
 public:
  SImageWndEx();
  ~SImageWndEx() override;
  bool OnAttribute(const SStringW& n, const SStringW& v, bool loading) override;
  bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnScaleChanged(int scale) override;

  const SStringW& GetUrl() const { return url_; }
  std::shared_ptr<CASyncBitmap> Record() const { return record_; }
  int LoadsStarted() const { return loads_started_; }
  // Waits until every queued load has run (tests).
  void WaitIdleForTesting();

 protected:
  void SetUrl(const SStringW& url);
  SStringW url_;
  int to_conn_ = 30000, to_send_ = 30000, to_recv_ = 30000, retries_ = 3;
  bool change_load_ = false, keep_skin_ratio_ = false, wnd_shape_change_ = false;
  int shape_ = 0, filter_ = 0, tile_ = 0;
  int loads_started_ = 0;
  std::shared_ptr<CASyncBitmap> record_;
  std::unique_ptr<CTaskThreadPool> pool_;
};

}  // namespace SOUI
