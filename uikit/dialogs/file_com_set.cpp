/*
 * Builds the settings-file path, scales minimum sizes by a DPI percent, and runs the settings
 * dialog with its two check boxes. On WM_INITDIALOG the dialog enforces a DPI-scaled minimum size,
 * finds the check boxes and loads them from the settings object. On OK it posts the
 * create-directory choice to the main window, writes and saves both values, shows the toast
 * through the static handler and ends with 8, the same code the close button gives.
 */
#include "uikit/dialogs/file_com_set.h"

#include <cmath>

#include "foundation/data_folder.h"
#include "foundation/global_setting.h"
#include "shell/page_interfaces.h"
#include "soui/controls.h"

namespace SOUI {

namespace {
// A function-local static, so SetToastHandler can install it before any dialog exists; while it is
// empty no toast is shown.
std::function<void(const SStringW&)>& ToastHandler() {
  static std::function<void(const SStringW&)> handler;
  return handler;
}
}  // namespace

// A separator is added only when the path so far is non-empty and does not already end in one, so
// an empty folder yields Lumapack/config.ini before normalization.
std::wstring ConfigIniPathFor(const std::wstring& commonDataDir) {
  std::wstring path = commonDataDir;
  auto sep = [&path] {
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'/';
  };
  sep();
  path += L"Lumapack";
  sep();
  path += L"config.ini";
  NormalizePathSeparators(path);
  return path;
}

void GetConfigIniPath(std::wstring& out) { out = ConfigIniPathFor(GetCommonDataDir()); }

// Rounds half up: 148 at 150 % is 222.0 + 0.5, floored to 222; 320 at 125 % gives 400.
int ScaledMinimum(int v, int percent) {
  return static_cast<int>(std::floor(static_cast<float>(v) * static_cast<float>(percent) / 100.0f + 0.5f));
}

void SDlgFileComSet::SetToastHandler(std::function<void(const SStringW&)> handler) {
  ToastHandler() = std::move(handler);
}

SDlgFileComSet::SDlgFileComSet(HWND mainWnd) : SDlgBase(L"LAYOUT:dlg_file_com_set"), main_(mainWnd) {}

SDlgFileComSet::~SDlgFileComSet() = default;

GlobalSetting& SDlgFileComSet::Settings() { return settings_ ? *settings_ : GlobalSetting::Instance(); }

// Relayouts first so the root's margins are current; the minimum is those margins plus the scaled
// content size, so 320 x 148 at 150 % with no margins needs 480 x 222. The window only grows, then
// is centered on its parent.
void SDlgFileComSet::EnsureMinimumSize() {
  SWindow* root = GetRoot();
  root->RequestRelayout();
  root->UpdateLayout();
  const CRect m = root->GetMarginPx();
  const int percent = GetWindowDpiPercent(m_hWnd);
  const int minW = m.left + m.right + ScaledMinimum(min_w_, percent);
  const int minH = m.top + m.bottom + ScaledMinimum(min_h_, percent);
  const CRect rc = GetWindowRect();
  if (rc.Width() < minW || rc.Height() < minH) {
    ::MoveWindow(m_hWnd, rc.left, rc.top, std::max<int>(rc.Width(), minW), std::max<int>(rc.Height(), minH), TRUE);
  }
  CenterWindow(::GetParent(m_hWnd));
}

BOOL SDlgFileComSet::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  if (id == 0 && msg == WM_INITDIALOG) {
    // The base runs first so the layout exists before the check boxes are looked up.
    SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
    EnsureMinimumSize();
    SWindow* root = GetRoot();
    check_dir_ = root->FindChildByName2<SCheckBox>(L"check_done_creatNewDir");
    check_hw_ = root->FindChildByName2<SCheckBox>(L"check_video_openHW");
    gif_loading_ = root->FindChildByName(L"gif_loading");
    if (check_dir_) check_dir_->SetCheck(Settings().doneCreatDir.load());
    if (check_hw_) check_hw_->SetCheck(Settings().videoHw.load());
    result = 1;
    return TRUE;
  }
  if (id == 0 && msg == WM_DPICHANGED) {
    const BOOL r = SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
    EnsureMinimumSize();
    return r;
  }
  return SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

bool SDlgFileComSet::_HandleEvent(EventArgs* evt) {
  if (evt->GetID() == EVT_CMD) {
    if (evt->nameFrom == L"btn_close") { EndDialog(8); return true; }
    if (evt->nameFrom == L"btn_set_ok") { SaveSettings(); return true; }
  }
  return SDlgBase::_HandleEvent(evt);
}

void SDlgFileComSet::SaveSettings() {
  if (gif_loading_) gif_loading_->SetVisible(true, false);
  // A check box missing from the layout counts as unchecked.
  const bool createDir = check_dir_ && check_dir_->IsChecked();
  const bool hw = check_hw_ && check_hw_->IsChecked();
  // Only the create-directory choice travels, in wParam, as 1 or 0.
  if (main_) ::PostMessageW(main_, WM_LP_SETTINGS_CHANGED, createDir ? 1 : 0, 0);
  GlobalSetting& s = Settings();
  s.doneCreatDir = createDir;
  s.videoHw = hw;
  s.Save();  // the five [PUBLIC] keys, in their order
  const SStringW text = TR(L"配置成功", L"text");
  if (ToastHandler()) ToastHandler()(text);
  EndDialog(8);
}

}  // namespace SOUI
