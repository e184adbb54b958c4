#pragma once
// The GIF and video pages on the toolkit: the list adapter of "lv_gif" / "lv_video", the two
// page controllers the module switch creates on "part_gif" and "part_video", the per-file
// settings dialog of a video row, and the UI kit's dialogs for the cores.
#include <memory>

#include "modules/videogif/page_core.h"
#include "uikit/controls/mc_adapter_ex.h"
#include "uikit/dlg_base.h"
#include "uikit/dlg_base_wnd.h"

namespace SOUI {
class SMCListViewEx;
class SComboBox;
class SProgress;
class SSliderBar;
class SMgrTooltip;
class STooltip;
class ISTipWnd;
}  // namespace SOUI

std::unique_ptr<IVgDialogs> MakeUikitVgDialogs();

class CPCompressAdapter : public SOUI::SMcAdapterBaseEx {
 public:
  explicit CPCompressAdapter(CPPageCore* core) : core_(core) {}
  int getCount() override;
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;
  SOUI::SStringW GetColumnName(int iCol) const override;
  void NotifyChanged() { notifyDataSetChanged(); }
  // One row's look changed: the list redraws that row when it is shown, nothing else.
  void NotifyItemChanged(int row) { notifyItemDataChanged(row); }

  SOUI::ISTipWnd* tooltip = nullptr;
  SOUI::SMgrTooltip* tooltipManager = nullptr;

 private:
  bool OnButton(SOUI::EventArgs* e, int which);
  CPPageCore* core_;
};

// The per-file settings of one video row.
class SDlgVideoCompressSetting : public SOUI::SDlgBase {
 public:
  explicit SDlgVideoCompressSetting(CPInfoItem* row);
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool _HandleEvent(SOUI::EventArgs* evt) override;

  void Initialise();
  void ShowEstimate();
  void UpdateSliderTip();
  void OnSliderMoved(int p);
  void OnBitrateEdited(int code);
  void TakeRecommendation();
  void Apply();

  bool initialized = false;
  CPInfoItem* item;
  int layoutWidth = 518;
  int layoutHeight = 392;
  SOUI::SSliderBar* slider = nullptr;
  std::int64_t recommendedBitrate = 0;
  std::int64_t bitrate = 0;
  std::int32_t mode = 1;

 private:
  SOUI::SWindow* W(const wchar_t* name);
  void FitToSize();
};

// What both pages' views share, over either core.
template <typename Core>
class CPCompressPart : public Core, public SOUI::ISCtrlPartHandler {
 public:
  CPCompressPart(SOUI::SHostWnd* host, SOUI::SCtrlPart* part, const wchar_t* list, const wchar_t* header,
                 const wchar_t* panel, const wchar_t* dropArea);
  ~CPCompressPart() override;

  // ISCtrlPartHandler.
  void OnCommand(UINT, int, HWND) override {}
  LRESULT OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCopyData(WPARAM, LPARAM) override {}
  void OnTimer(UINT_PTR id) override;
  // ICompressPart and IFileDropHandler.
  void UpdateOutputDir(bool) override { ShowOutputDir(); }
  void OnDragEnter(IDataObject*, DWORD, POINTL) override;
  void OnDragLeave() override;
  // View operations.
  void SetConvertButtonText(const std::wstring& text) override;
  void ShowOutputDir() override;
  void NotifyListChanged() override {
    listedRows_ = this->rows.Count();
    adapter.NotifyChanged();
  }
  void NotifyItemChanged(int row) override { adapter.NotifyItemChanged(row); }
  void UpdateHeaderCount() override;
  void ShowBatchProgress(const CPBatchProgress& progress) override;
  void SelectOutputChoice(int index) override;

  CPCompressAdapter adapter;

 protected:
  // Steps 1 to 5 of every initialisation; false on the first one.
  void InitCommon();
  void ShowListOrDrop();
  // Rows added (or gone) since the list last counted them: one notification for all of them.
  void ShowNewRows() {
    if (this->rows.Count() != listedRows_) NotifyListChanged();
  }
  void SubscribeCommon();
  SOUI::SWindow* W(const wchar_t* name) const { return this->FindChildByName(name); }

  SOUI::SMCListViewEx* list_ = nullptr;
  SOUI::SComboBox* outDir_ = nullptr;
  SOUI::SProgress* totalProgress_ = nullptr;
  SOUI::SWindow* totalStatus_ = nullptr;
  SOUI::STooltip* tooltip_ = nullptr;
  const wchar_t* header_;
  const wchar_t* panel_;
  std::size_t listedRows_ = 0;
};

class CGGifCompressPart : public CPCompressPart<CGGifPageCore> {
 public:
  CGGifCompressPart(SOUI::SHostWnd* host, SOUI::SCtrlPart* part);
  ~CGGifCompressPart() override;
  void OnInitDialog() override;
  void UpdateListViews() override;

 private:
  void OnPixelEdit(SOUI::EventArgs* e);
  void StepPixel(int step);
};

class CVVideoCompressPart : public CPCompressPart<CVVideoPageCore> {
 public:
  CVVideoCompressPart(SOUI::SHostWnd* host, SOUI::SCtrlPart* part);
  ~CVVideoCompressPart() override;
  void OnInitDialog() override;
  void UpdateListViews() override;
  void UpdateSliderTip();

  SOUI::SSliderBar* slider = nullptr;
};
