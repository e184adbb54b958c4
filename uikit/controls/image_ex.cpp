#include "uikit/controls/image_ex.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/curl_http.h"
#include "uikit/controls/header_ctrl.h"
#include "win32/text.h"
#include "win32/window.h"

namespace SOUI {

namespace {

// A single counter for all controls gives each queued task a distinct key.
std::atomic<int> g_loadCounter{0};

// The picture cut to the ellipse of its bounds.
SAutoRefPtr<IBitmap> MakeRound(IBitmap* src) {
  if (!src) return nullptr;
  const int w = src->Width(), h = src->Height();
  SAutoRefPtr<IBitmap> out = IBitmap::Create(w, h);
  if (!out) return nullptr;
  cairo_t* cr = cairo_create(out->Surface());
  cairo_save(cr);
  // The unit circle scaled by half the width and height is the ellipse that fills the bitmap;
  // restoring before the clip keeps the path but drops the scaling for the paint.
  cairo_translate(cr, w / 2.0, h / 2.0);
  cairo_scale(cr, w / 2.0, h / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979);
  cairo_restore(cr);
  cairo_clip(cr);
  cairo_set_source_surface(cr, src->Surface(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out->Surface());
  return out;
}

// A GET whose transfer callback ends the download as soon as the stop flag is set.
class StoppableQuery : public CCurlHttpQuery {
 public:
  StoppableQuery(const char* url, std::uint32_t connectMs, std::uint32_t timeoutMs, const std::atomic<bool>& stop)
      : CCurlHttpQuery(url, 0, connectMs, timeoutMs), stop_(stop) {}
  bool BeforeTransfer() override {
    // Turning progress on is what makes curl call OnProgress during the transfer; a non-zero
    // return from it aborts the transfer.
    curl_easy_setopt(handle_.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_.get(), CURLOPT_XFERINFOFUNCTION, &StoppableQuery::OnProgress);
    curl_easy_setopt(handle_.get(), CURLOPT_XFERINFODATA, this);
    return true;
  }

 private:
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<StoppableQuery*>(self)->stop_.load() ? 1 : 0;
  }
  const std::atomic<bool>& stop_;
};

}  // namespace

bool CASyncBitmap::LoadFromFile(const SStringW& path, const std::atomic<bool>& stop) {
  // A disabled record loads nothing and only reports whether it still holds a picture.
  if (!enabled) {
    std::lock_guard<std::mutex> g(lock);
    return picture != nullptr;
  }
  { std::lock_guard<std::mutex> g(lock); picture = nullptr; }
  SAutoRefPtr<IBitmap> bmp = IBitmap::LoadFromFile(path);
  if (!bmp || stop) return false;
  if (round) bmp = MakeRound(bmp.get());
  std::lock_guard<std::mutex> g(lock);
  picture = bmp;
  return true;
}

bool CASyncBitmap::LoadFromMemory(const std::string& bytes, const std::atomic<bool>& stop) {
  if (!enabled) {
    std::lock_guard<std::mutex> g(lock);
    return picture != nullptr;
  }
  { std::lock_guard<std::mutex> g(lock); picture = nullptr; }
  if (bytes.empty()) return false;
  SAutoRefPtr<IBitmap> bmp = IBitmap::LoadFromMemory(bytes.data(), bytes.size());
  if (!bmp || stop) return false;
  if (round) bmp = MakeRound(bmp.get());
  std::lock_guard<std::mutex> g(lock);
  picture = bmp;
  return true;
}

CLoadFile::CLoadFile(HWND host, SStringW url, std::shared_ptr<CASyncBitmap> record, SImageWndEx* control,
                     int connectMs, int sendMs, int recvMs, int attempts)
    : host_(host), url_(std::move(url)), record_(std::move(record)), control_(control),
      connect_ms_(connectMs), send_ms_(sendMs), recv_ms_(recvMs), attempts_(attempts) {}

void CLoadFile::Run() {
  // With attempts at 3, a failing load is tried three times; success or a stop ends the loop
  // early, and zero attempts try nothing.
  for (int i = 0; i < attempts_ && !stop_; ++i) {
    ++attempts_made_;
    if (LoadOnce()) { succeeded_ = true; break; }
  }
  // This counts once per task, whatever the outcome, and WaitIdleForTesting compares it with
  // LoadsStarted.
  ++record_->loadsDone;
}

bool CLoadFile::LoadOnce() {
  bool ok = false;
  if (url_.StartsWith(L"file:///", true)) {
    SStringW path = url_;
    // Every "file:///" goes, whatever its case; its last slash stays, as paths here start with one.
    for (int at; (at = SStringW(path).MakeLower().Find(L"file:///")) >= 0;) path.Delete(at, 7);
    ok = record_->LoadFromFile(path, stop_);
  } else {
    ok = Download();
  }
  // Posted only for a load that succeeded and was not stopped, and only while the host window
  // exists; lParam carries the control pointer.
  if (ok && !stop_ && host_ && IsWindow(host_))
    PostMessageW(host_, WM_IMAGE_LOADED, 0, reinterpret_cast<LPARAM>(control_));
  return ok;
}

bool CLoadFile::Download() {
  if (url_.GetLength() == 0) return false;
  const std::string url = win32::WideToUtf8Str(url_.c_str());
  StoppableQuery q(url.c_str(), static_cast<std::uint32_t>(connect_ms_), static_cast<std::uint32_t>(recv_ms_), stop_);
  if (!q.Request() || stop_) return false;
  std::size_t n = 0;
  const char* body = q.GetResponse(&n);
  // One HTTP client serves every download.
  return record_->LoadFromMemory(std::string(body ? body : "", n), stop_) && !stop_;
}

SImageWndEx::SImageWndEx() : record_(std::make_shared<CASyncBitmap>()), pool_(std::make_unique<CTaskThreadPool>()) {
  // With one worker, at most one load of this control runs at a time.
  pool_->SetMaxWorkers(1);
}

SImageWndEx::~SImageWndEx() {
  // Stops every loader (the transfer callback sees the flag at once) and joins the worker.
  pool_.reset();
}

void SImageWndEx::WaitIdleForTesting() {
  // Polls every 2 ms and gives up after 10 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((record_->loadsDone < loads_started_ || pool_->IsBusy(false)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool SImageWndEx::OnAttribute(const SStringW& n, const SStringW& v, bool loading) {
  if (n == L"url") { SetUrl(v); if (!loading) Invalidate(); return true; }
  if (n == L"url_toconn") { to_conn_ = ParseIntAttr(v, 30000); return true; }
  if (n == L"url_tosend") { to_send_ = ParseIntAttr(v, 30000); return true; }
  if (n == L"url_torecv") { to_recv_ = ParseIntAttr(v, 30000); return true; }
  if (n == L"url_retries") { retries_ = ParseIntAttr(v, 3); return true; }
  if (n == L"url_changeload") {
    // Any non-zero number turns this on; a word such as "true" reads as 0 and turns it off.
    change_load_ = std::wcstol(v.c_str(), nullptr, 10) != 0;
    if (!loading) Invalidate();
    return true;
  }
  if (n == L"keepskinratio") { keep_skin_ratio_ = ParseBoolAttr(v); if (!loading) Invalidate(); return true; }
  if (n == L"wndshapechange") { wnd_shape_change_ = ParseBoolAttr(v); if (!loading) Invalidate(); return true; }
  if (n == L"shape") {
    // Only "none" and "circle" are accepted; any other value is refused and shape_ keeps its
    // value.
    if (v == L"none") shape_ = 0;
    else if (v == L"circle") shape_ = 1;
    else return false;
    if (!loading) Invalidate();
    return true;
  }
  if (n == L"filter") {
    static const wchar_t* kNames[] = {L"none", L"low", L"medium", L"high"};
    int f = -1;
    for (int i = 0; i < 4; ++i)
      if (v == kNames[i]) f = i;
    if (f < 0) return false;
    // The index in kNames becomes the FilterLevel cast in OnPaint, "none" 0 through "high" 3.
    filter_ = f;
    if (!loading) Invalidate();
    return true;
  }
  if (n == L"tile") tile_ = ParseIntAttr(v);
  return SImageWnd::OnAttribute(n, v, loading);
}

void SImageWndEx::SetUrl(const SStringW& url) {
  // With url_changeload on, setting the same URL again queues nothing.
  if (change_load_ && url == url_) return;
  // An empty URL clears the picture, but a task is still queued; it fails on each attempt and only
  // adds to loadsDone.
  record_->enabled = url.GetLength() != 0;
  if (!record_->enabled) {
    std::lock_guard<std::mutex> g(record_->lock);
    record_->picture = nullptr;
  }
  { std::lock_guard<std::mutex> g(record_->lock); record_->round = shape_ == 1; }
  url_ = url;
  auto task = std::make_shared<CLoadFile>(GetHostHwnd(), url, record_, this, to_conn_, to_send_, to_recv_, retries_);
  SStringW key;
  key.Format(L"%d", ++g_loadCounter);
  ++loads_started_;
  pool_->AddTask(key.c_str(), task);
}

bool SImageWndEx::ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  if (msg == WM_IMAGE_LOADED) {
    Invalidate();
    result = 0;
    return true;
  }
  return SImageWnd::ProcessSwndMessage(msg, wp, lp, result);
}

void SImageWndEx::OnScaleChanged(int scale) {
  SImageWnd::OnScaleChanged(scale);
  // The URL goes through SetUrl again, which skips it when url_changeload is on.
  if (url_.GetLength()) SetUrl(url_);
}

void SImageWndEx::OnPaint(IRenderTarget* rt) {
  const CRect target = GetWindowRect();
  // The window is clipped to its ellipse only with wndshapechange set; the loaded picture is
  // round-cut by shape alone.
  const bool clip = wnd_shape_change_ && shape_ == 1;
  if (clip) {
    rt->PushClipRoundRect(target, CPoint(target.Width() / 2, target.Height() / 2));
  }
  const CRect client = GetClientRect();
  if (keep_skin_ratio_ && img_skin_) {
    const CSize s = img_skin_->GetSkinSize();
    // The skin is fitted only when the client area is smaller than it in some direction: a 200x100
    // skin in a 100x100 client gives ratio 2, w 100, h 50, drawn 25 pixels below the top.
    if (s.cx > 0 && s.cy > 0 && (client.Width() < s.cx || client.Height() < s.cy)) {
      const double ratio = static_cast<double>(s.cx) / s.cy;
      int w = client.Width(), h = static_cast<int>(w / ratio);
      if (h > client.Height()) { h = client.Height(); w = static_cast<int>(h * ratio); }
      const int x = client.left + (client.Width() - w) / 2, y = client.top + (client.Height() - h) / 2;
      img_skin_->DrawByIndex(rt, CRect(x, y, x + w, y + h), frame_, 255);
    } else {
      SImageWnd::OnPaint(rt);
    }
  } else {
    SImageWnd::OnPaint(rt);
  }
  {
    std::lock_guard<std::mutex> g(record_->lock);
    if (record_->enabled && record_->picture) {
      IBitmap* b = record_->picture.get();
      const CRect src(0, 0, b->Width(), b->Height());
      const FilterLevel f = static_cast<FilterLevel>(filter_);
      // Tile 0 stretches over the window rect, 1 draws at natural size from its top-left corner
      // cut to the rect, and 2 tiles; other values draw no picture.
      if (tile_ == 0) rt->DrawBitmapEx(target, b, src, EM_STRETCH, 255, f);
      else if (tile_ == 1) rt->DrawBitmapEx(CRect(target.left, target.top, target.left + b->Width(), target.top + b->Height()) & target, b, src, EM_NULL, 255, f);
      else if (tile_ == 2) rt->DrawBitmapEx(target, b, src, EM_TILE, 255, f);
    }
  }
  if (clip) rt->PopClip();
}

}  // namespace SOUI
