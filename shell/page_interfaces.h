#pragma once
// The interfaces through which the main window, the module switch, the loading-files dialog
// and drag and drop reach a module page, the shell's window messages that cross into the
// modules, and CDropTarget, the one drop target that turns drop calls into handler calls.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "win32/ole.h"
#include "win32/window.h"

// Window messages posted to the main window by the pages and the shell.
inline constexpr UINT WM_LP_BUSY_ON = 1035;
inline constexpr UINT WM_LP_BUSY_OFF = 1036;
inline constexpr UINT WM_LP_SETTINGS_CHANGED = 1232;
inline constexpr UINT WM_LP_ASK_OUTPUT_FOLDER = 1233;
inline constexpr UINT WM_LP_LOAD_FILES = 1334;       // wParam: heap vector of paths, lParam: module id
inline constexpr UINT WM_LP_IMPORT_FAILURES = 1335;  // wParam: the page's failure map, lParam: module id or -1
inline constexpr UINT WM_LP_REFRESH_LISTS = 1336;
inline constexpr UINT WM_LP_SHELL_COMMAND = 1345;

// Posts WM_LP_LOAD_FILES with the paths on the heap; the receiver owns them. When the post
// fails the list is freed here and false returned.
bool PostLoadFiles(HWND target, std::vector<std::wstring> paths, int moduleId);

// Module ids.
inline constexpr int kModuleImage = 1;
inline constexpr int kModuleVideo = 2;
inline constexpr int kModuleAudio = 3;
inline constexpr int kModulePdf = 4;
inline constexpr int kModuleGif = 5;
inline constexpr int kModulePowerPoint = 6;
inline constexpr int kModuleWord = 7;
inline constexpr int kModuleExcel = 8;

using LoadFailureMap = std::map<std::wstring, std::vector<std::wstring>>;

// Taking in a batch of paths on the loading dialog's thread.
class ILoadingFilePart {
 public:
  ILoadingFilePart() = default;
  virtual ~ILoadingFilePart() = default;
  ILoadingFilePart(const ILoadingFilePart&) = delete;
  ILoadingFilePart& operator=(const ILoadingFilePart&) = delete;

  // Runs on the loader thread. Every page follows the contract of RunLoadingBatch.
  virtual void LoadFiles(std::vector<std::wstring> paths) = 0;
  // Appends path under reason in the import-failure map.
  virtual void AddLoadFailure(std::wstring reason, std::wstring path);

  std::atomic<int> loadedFiles{0};  // written by the loader thread only
  LoadFailureMap importFailures;    // the last batch's failures; read by the UI thread after 1335
  std::atomic<int> stopLoading{0};  // written by the UI thread only
  std::atomic<int> busy{0};         // 1 while LoadFiles runs

 protected:
  // The batch contract: empties the failure map, counts each path after it was handled,
  // leaves the loop when stopLoading is set (the path under way is finished), posts 1335
  // to host with the map and moduleId (or -1 when hasRows says the list is empty).
  // take returns true when the path became a row, else fills reason. A path that is not a
  // regular file, or whose name was not UTF-8, is refused before take sees it, so take is not
  // called for every path: while take runs for paths[i], loadedFiles holds i.
  void RunLoadingBatch(const std::vector<std::wstring>& paths, HWND host, int moduleId,
                       const std::function<bool(const std::wstring& path, std::wstring& reason)>& take,
                       const std::function<bool()>& hasRows);
};

// A module page as a part of the main window. A page also derives from the UI kit's part
// handler (ISCtrlPartHandler), which brings the window-message slots (OnInitDialog,
// OnCommand, OnCustomMessage, OnCopyData, OnTimer); this interface stays free of the UI kit
// because the UI kit's loading dialog drives pages through ILoadingFilePart.
class ICompressPart : public ILoadingFilePart {
 public:
  ~ICompressPart() override = default;

  // Message 1232: withProductFolder is its wParam.
  virtual void UpdateOutputDir(bool withProductFolder) = 0;
  // After the module switch made the page current; false shows "初始化模块失败".
  virtual bool OnActivate(int moduleId, int param) = 0;
  // True when nothing runs; false when the stop goes on in the background (the page then
  // sets closeReady and posts WM_CLOSE to its host).
  virtual bool StopAndClear() = 0;
  // False cancels the switch and the shell command that asked for it.
  virtual bool ConfirmSwitch(std::wstring targetTitle) = 0;
  // Message 1336.
  virtual void UpdateListViews() = 0;

  int outputDirChoice = 0;  // 0 or 1, written by the page before it reads it
  bool closeReady = false;
};

// Files dragged over and dropped on a page or the main window.
class IFileDropHandler {
 public:
  virtual ~IFileDropHandler() = default;
  // drop is null when the dropped data carried no file list.
  virtual void OnDropFiles(HDROP drop) = 0;
  virtual void OnDragEnter(IDataObject* data, DWORD keyState, POINTL pt) = 0;
  virtual void OnDragLeave() = 0;

  POINTL point;  // screen point of the last enter or drop
};

// Drop target for a window tree; every drag shows the link cursor. Reference count 1 on
// creation; deletes itself when the count reaches 0. The handler is not owned.
class CDropTarget : public IDropTarget {
 public:
  explicit CDropTarget(IFileDropHandler* handler) : handler_(handler) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;
  HRESULT DragOver(DWORD keyState, POINTL pt, DWORD* effect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) override;

 protected:
  ~CDropTarget() override = default;

 private:
  std::atomic<ULONG> refs_{1};
  IFileDropHandler* handler_;
};
