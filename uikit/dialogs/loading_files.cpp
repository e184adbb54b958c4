/*
 * Shows a modal progress dialog while an ILoadingFilePart loads a list of paths on its own thread.
 * OnInitDialog starts the thread and a 50 ms timer, and each tick copies the page's loadedFiles
 * counter into the progress bar and the static taskbar sink. StopLoading, reached from the close
 * button, WM_CLOSE or the destructor, raises the page's stopLoading flag, joins the thread and
 * ends with 8.
 */
#include "uikit/dialogs/loading_files.h"

#include "soui/controls.h"

namespace SOUI {

namespace {
LoadingProgressSink& Sink() {
  static LoadingProgressSink sink;
  return sink;
}
void SinkSet(int done, int total) { if (Sink().set) Sink().set(done, total); }
void SinkClear() { if (Sink().clear) Sink().clear(); }
}  // namespace

void SDlgLoadingFiles::SetProgressSink(LoadingProgressSink sink) { Sink() = std::move(sink); }

// total_ is declared before paths_, so paths.size() is read before the vector is moved.
SDlgLoadingFiles::SDlgLoadingFiles(std::vector<std::wstring> paths, ILoadingFilePart* page)
    : SDlgBase(L"LAYOUT:XML_LOADINGFILES"),
      total_(static_cast<int>(paths.size())),
      page_(page),
      paths_(std::move(paths)) {}

SDlgLoadingFiles::~SDlgLoadingFiles() {
  if (running_.load() == 1 || loader_) StopLoading();
}

void SDlgLoadingFiles::OnInitDialog() {
  start_value_ = 0;
  progress_ = GetRoot()->FindChildByName2<SProgress>(L"proProgress");
  if (progress_) {
    progress_->SetRange(0, total_);
    progress_->SetValue(start_value_);
  }
  ::SetTimer(m_hWnd, IDT_LOADING_PROGRESS, 50, nullptr);
  if (page_) {
    ILoadingFilePart* page = page_;
    // The thread gets its own copy; the page never touches the dialog.
    loader_ = std::make_unique<std::thread>([page, paths = paths_]() mutable { page->LoadFiles(std::move(paths)); });
  }
  running_ = 1;
  SinkSet(start_value_, total_);
}

void SDlgLoadingFiles::OnProgressTimer() {
  const int count = page_ ? page_->loadedFiles.load() : 0;
  if (progress_) progress_->SetValue(count);
  SinkSet(count, total_);
  // Reaching the total stops the timer and clears the sink but leaves the dialog open; with no
  // paths the first tick already matches 0.
  if (count == total_) {
    SinkClear();
    ::KillTimer(m_hWnd, IDT_LOADING_PROGRESS);
  }
}

void SDlgLoadingFiles::StopLoading() {
  running_ = 0;
  if (m_hWnd) ::KillTimer(m_hWnd, IDT_LOADING_PROGRESS);
  SinkClear();
  if (loader_) {
    if (page_) page_->stopLoading = 1;
    if (loader_->joinable()) loader_->join();
    loader_.reset();
  }
  // The flag is lowered after the join, so the page is left with it down for a later load.
  if (page_) page_->stopLoading = 0;
  start_value_ = 0;
  EndDialog(8);
}

BOOL SDlgLoadingFiles::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (id == 0) {
    if (msg == WM_INITDIALOG) {
      OnInitDialog();
    } else if (msg == WM_TIMER && (wp & 0xFF) == IDT_LOADING_PROGRESS && !win32::IsControlTimerId(wp)) {
      OnProgressTimer();
    } else if (msg == WM_CLOSE) {
      StopLoading();
      result = 0;
      return TRUE;
    }
  }
  return SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

bool SDlgLoadingFiles::_HandleEvent(EventArgs* evt) {
  if (evt->GetID() == EVT_CMD && evt->nameFrom == L"btn_close") {
    StopLoading();
    return true;
  }
  return SDlgBase::_HandleEvent(evt);
}

}  // namespace SOUI
