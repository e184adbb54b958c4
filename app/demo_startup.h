#pragma once
// Start-up the UI kit's demo programs share: the resource folder beside the program, the
// application with the resource package, the named ids, XML_INIT, the global tables and the
// default theme, and a host window that opens its demo shortly after it shows and closes
// itself after --quit-after.
#include <cstdio>
#include <memory>
#include <string>

#include "resources/named_ids.h"
#include "resources/res_names.h"
#include "uikit/uikit.h"
#include "win32/display.h"
#include "win32/folders.h"
#include "win32/headless.h"
#include "win32/text.h"

namespace demo {

// The folder the program runs from, "." when it cannot be told.
inline std::string ProgramFolder() {
  const std::string folder = win32::WideToUtf8Str(win32::GetProgramFolder());
  return folder.empty() ? "." : folder;
}

// A demo is there to be seen: headless (on the real clock) only where LP_WIN32_BACKEND asks
// for it. False, with a line on stderr naming the program and the display, when the display
// does not open; a display lost later ends the demo with such a line too.
inline bool OpenDemoDisplay(const char* program) {
  if (!win32::OpenDisplayBackend(program)) {
    const std::string display = win32::DisplayName();
    std::fprintf(stderr, "%s: cannot open display %s\n", program, display.empty() ? "(DISPLAY is not set)" : display.c_str());
    return false;
  }
  if (win32::ActiveBackend() == win32::BackendKind::Headless) win32::headless::UseRealClock(true);
  return true;
}

// Loads the package in folder res into the application; false, with a line on stderr naming
// the program, when the folder holds none.
inline bool LoadDemoResources(SOUI::SApplication& app, const std::string& res, const char* program) {
  using namespace SOUI;
  auto files = std::make_shared<SResProviderFiles>();
  if (!files->Init(SStringW(win32::Utf8ToWideStr(res)))) {
    std::fprintf(stderr, "%s: no resources in %s\n", program, res.c_str());
    return false;
  }
  app.AddResProvider(files);
  app.InitXmlNamedID(lpres::ElementNames(), lpres::ElementIds(), lpres::kNamedIdCount, true);
  app.Init(lpres::kUidef_XML_INIT);
  for (const wchar_t* ref : {lpres::kUidefglobal_GLOBAL_SKIN, lpres::kUidefglobal_GLOBAL_STYLE, lpres::kUidefglobal_GLOBAL_COLOR}) {
    pugi::xml_document doc;
    if (app.LoadXmlDocment(doc, ref)) app.InitUiDef(doc.document_element());
  }
  static auto theme = MakeRef<SStylePool>();  // the application keeps only a pointer
  pugi::xml_document themeDoc;
  if (app.LoadXmlDocment(themeDoc, lpres::kUidefglobal_GLOBAL_THEME_STYLE)) {
    LoadThemeStylePool(themeDoc.document_element(), theme.get());
    app.PushStylePool(theme.get());
  }
  return true;
}

// A host window of the given base that calls OpenDemo 300 ms after Start and closes itself
// after quitAfterMs (0: stays until closed); the loop ends with it.
template <class Base>
class DemoWindow : public Base {
 public:
  using Base::Base;

  void Start(int quitAfterMs) {
    CModalDlgStack::AddTopWindow(this->m_hWnd);
    this->CenterWindow();
    this->ShowWindow(SW_SHOWNORMAL);
    ::SetTimer(this->m_hWnd, kTimerOpen, 300, nullptr);
    if (quitAfterMs > 0) ::SetTimer(this->m_hWnd, kTimerQuit, quitAfterMs, nullptr);
  }

  BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp, LRESULT& res, DWORD id) override {
    if (msg == WM_DESTROY) PostQuitMessage(0);
    if (msg == WM_TIMER && wp == kTimerQuit) {
      this->PostMessage(WM_CLOSE);
      return TRUE;
    }
    if (msg == WM_TIMER && wp == kTimerOpen) {
      ::KillTimer(this->m_hWnd, kTimerOpen);
      OpenDemo();
      return TRUE;
    }
    return Base::ProcessWindowMessage(h, msg, wp, lp, res, id);
  }

 protected:
  virtual void OpenDemo() = 0;

 private:
  static constexpr UINT_PTR kTimerOpen = 1, kTimerQuit = 2;
};

}  // namespace demo
