#pragma once
// The picture page on the toolkit: the list adapter of "lv_image", the page controller that
// the module switch creates on the part "part_image", and the dialogs of the UI kit.
#include <functional>
#include <map>
#include <memory>

#include "modules/image/page_core.h"
#include "uikit/controls/file_list_adapter.h"
#include "uikit/dlg_base_wnd.h"

namespace SOUI {
class SMCListViewEx;
class SComboBox;
class SProgress;
class SCtrlHeaderCtrl;
class SMgrTooltip;
class ISTipWnd;
}  // namespace SOUI

// The message boxes, failure report and pickers of the UI kit.
std::unique_ptr<IImgDialogs> MakeUikitImgDialogs();

// The named cells of a list row panel that show its look.
struct CiRowCells {
  const wchar_t* startButton;
  const wchar_t* openFolderButton;
  const wchar_t* removeButton;
  const wchar_t* stateBox;  // holds "winStatus"
  const wchar_t* barLine;   // holds the bar
  const wchar_t* bar;
};
// Sets the start button, status line, icon, bar and buttons of a row panel from its look, and
// stores the row's position in the three buttons.
void ApplyRowLookToPanel(SOUI::SWindow* pItem, const CiRowLook& look, const CiRowCells& cells, int position);

// Adapter of "lv_image": reads every row fresh from the store.
class CiAdapterList : public SOUI::SFileListAdapterBase<CiImgItemStore, IImgListItemClickListener> {
 public:
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;
  bool OnStartClick(SOUI::EventArgs* e);
};

// Lives as long as its host window; when it is destroyed at all, before the host's window
// tree (its destructor detaches the adapter from the list view).
class SPartMoudleImageController : public CiImgPageCore, public SOUI::ISCtrlPartHandler {
 public:
  SPartMoudleImageController(SOUI::SHostWnd* host, SOUI::SCtrlPart* part, CiBllMain* bll = nullptr);
  ~SPartMoudleImageController() override;

  // ISCtrlPartHandler.
  void OnInitDialog() override;
  void OnCommand(UINT, int, HWND) override {}
  LRESULT OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCopyData(WPARAM, LPARAM) override {}
  void OnTimer(UINT_PTR id) override;

  // ICompressPart.
  void UpdateOutputDir(bool withProductFolder) override;
  bool OnActivate(int moduleId, int param) override;
  void UpdateListViews() override;
  // IFileDropHandler.
  void OnDragEnter(IDataObject*, DWORD, POINTL) override;
  void OnDragLeave() override;

  // View operations.
  void FindControls();
  void ApplyParamToView(const CiImgParam& p);
  void ShowOutputDir() override;
  void UpdateHeaderCount() override;
  void ShowBatchProgress(const CiBatchProgress& progress) override;
  void SetConvertButtonText(const SStringW& text) override;
  void NotifyListChanged() override;
  void NotifyRowChanged(std::uint64_t row) override;
  void RefreshListAndSelect(std::uint64_t row) override;
  void ShowEmptyList() override;
  void SelectOutputChoice(int index) override;

  CiAdapterList adapter;
  std::map<std::int32_t, SStringW> presetNames;
  // The help page behind "lnk_helper" (services.ini); the link is hidden while it is empty.
  std::wstring helpPage;
  // Opens the help page; the default hands it to the desktop.
  std::function<void(const std::wstring&)> openPage;

 private:
  void ShowListOrDrop();
  void ShowHelpLink();
  void SubscribeHandlers();
  bool OnEditNumber(SOUI::EventArgs* e, const wchar_t* up, const wchar_t* down, int high, int which);
  bool OnSpin(const wchar_t* edit, const wchar_t* up, const wchar_t* down, int step, int high, int which);
  void StoreNumber(int which, int v);
  bool OnTargetSize();
  bool OnOutputDirChanging(SOUI::EventArgs* e);
  SOUI::SWindow* W(const wchar_t* name) const { return FindChildByName(name); }

  SOUI::SMCListViewEx* list_ = nullptr;
  SOUI::SProgress* totalProgress_ = nullptr;
  SOUI::SWindow* totalStatus_ = nullptr;
  SOUI::SComboBox* outDir_ = nullptr;
};
