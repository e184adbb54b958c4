#pragma once
// The PDF page (CPDFCompressPart on "part_pdf") and the Office page (COfficeCompressPart,
// one class for "part_word", "part_excel" and "part_ppt") on the toolkit, with the list
// adapter both lists share. Their logic lives in CPDocPageCore; these bind the controls.
#include "document/doc_page_core.h"
#include "uikit/controls/mc_adapter_ex.h"
#include "uikit/dlg_base_wnd.h"

namespace SOUI {
class SMCListViewEx;
class SComboBox;
class SProgress;
class SMgrTooltip;
class ISTipWnd;
}  // namespace SOUI

// Adapter of "lvPDF" and "lvOffice": reads every row fresh from the page's rows.
class CPDocAdapter : public SOUI::SMcAdapterBaseEx {
 public:
  int getCount() override;
  void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;
  SOUI::SStringW GetColumnName(int iCol) const override;
  void NotifyChanged() { notifyDataSetChanged(); }
  // One row's panel bound again when it is in view.
  void NotifyItemChanged(int row) { notifyItemDataChanged(row); }

  CPDocPageCore* page = nullptr;
  SOUI::ISTipWnd* tooltip = nullptr;
  SOUI::SMgrTooltip* tooltipManager = nullptr;
};
using CPOfficeAdapter = CPDocAdapter;
using CPPDFAdapter = CPDocAdapter;

// Control names that differ between the two layouts.
struct CPDocPageNames {
  const wchar_t* list;
  const wchar_t* header;
  const wchar_t* dropArea;
  const wchar_t* rightPanel;
  const wchar_t* convert;
  const wchar_t* model;
  const wchar_t* level;
};

// What both pages do on the toolkit; the settings panel's first set-up is the page's own.
class SPartDocCompress : public CPDocPageCore, public SOUI::ISCtrlPartHandler {
 public:
  SPartDocCompress(SOUI::SHostWnd* host, SOUI::SCtrlPart* part, int docType, const CPDocPageNames& names);
  ~SPartDocCompress() override;

  // ISCtrlPartHandler.
  void OnInitDialog() override;
  void OnCommand(UINT, int, HWND) override {}
  LRESULT OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCopyData(WPARAM, LPARAM) override {}
  void OnTimer(UINT_PTR id) override;
  // IFileDropHandler.
  void OnDragEnter(IDataObject*, DWORD, POINTL) override;
  void OnDragLeave() override;

  // View operations.
  void SetConvertButtonText(const std::wstring& text) override;
  void ShowListOrDrop(bool hasRows) override;
  void UpdateHeaderCount() override;
  void NotifyListChanged() override;
  void NotifyRowChanged(std::size_t row) override;
  void ShowBatchProgress(const CiBatchProgress& progress) override;
  void ShowOutputDir() override;
  void SelectOutputChoice(int index) override;

  CPDocAdapter adapter;

 protected:
  // The mode, strength and ratio controls, set up once.
  virtual void SetupOptions() = 0;
  // The mode and level boxes filled and set from the settings.
  void SetupModelAndLevel();
  void ShowModel(int model);
  void Subscribe(const wchar_t* name, int event, SOUI::EventHandler handler);
  SOUI::SWindow* W(const wchar_t* name) const { return FindChildByName(name); }

  CPDocPageNames names_;

 private:
  void SubscribeButtons();

  SOUI::SMCListViewEx* list_ = nullptr;
  SOUI::SProgress* totalProgress_ = nullptr;
  SOUI::SWindow* totalStatus_ = nullptr;
  SOUI::SComboBox* outDir_ = nullptr;
};

class CPDFCompressPart : public SPartDocCompress {
 public:
  CPDFCompressPart(SOUI::SHostWnd* host, SOUI::SCtrlPart* part);

 protected:
  void SetupOptions() override;
};

class COfficeCompressPart : public SPartDocCompress {
 public:
  // docType: 1 Word, 2 Excel, 3 PowerPoint.
  COfficeCompressPart(SOUI::SHostWnd* host, SOUI::SCtrlPart* part, int docType);

 protected:
  void SetupOptions() override;

 private:
  void ApplyRatio(const CPRatioValue& v);
};
