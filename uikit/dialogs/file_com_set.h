#pragma once
// SDlgFileComSet: the "通用设置" dialog with the two program-wide switches of [PUBLIC].
#include <functional>
#include <string>

#include "uikit/dlg_base.h"

class GlobalSetting;

namespace SOUI {

class SCheckBox;

// The settings file the start-up check requires: <data home>/Lumapack/config.ini.
void GetConfigIniPath(std::wstring& out);
// The same for a given data folder (tests).
std::wstring ConfigIniPathFor(const std::wstring& commonDataDir);
// Minimum content size at a DPI percent: floor(v * percent / 100 + 0.5).
int ScaledMinimum(int v, int percent);

class SDlgFileComSet : public SDlgBase {
 public:
  explicit SDlgFileComSet(HWND mainWnd);
  ~SDlgFileComSet() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool _HandleEvent(EventArgs* evt) override;

  void EnsureMinimumSize();
  void SaveSettings();

  // The settings object written on OK; the process-wide one unless a test gives another.
  void SetSettingsForTesting(GlobalSetting* s) { settings_ = s; }
  // How the confirmation toast is shown; the main window installs its toast owner here.
  static void SetToastHandler(std::function<void(const SStringW& text)> handler);

  SCheckBox* CheckCreateDir() const { return check_dir_; }
  SCheckBox* CheckVideoHw() const { return check_hw_; }

 protected:
  GlobalSetting& Settings();
  int min_w_ = 320, min_h_ = 148;
  SCheckBox* check_dir_ = nullptr;
  SCheckBox* check_hw_ = nullptr;
  SWindow* gif_loading_ = nullptr;
  HWND main_ = nullptr;
  GlobalSetting* settings_ = nullptr;
};

}  // namespace SOUI
