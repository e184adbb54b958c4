/*
 * Builds the PDF and Office compression pages on the SOUI toolkit: SPartDocCompress ties
 * CPDocPageCore's logic to named controls, and the two subclasses differ in their CPDocPageNames
 * and option widgets. CPDocAdapter feeds the list view from page->rows, turning each row into a
 * CiRowLook and sending the row buttons' clicks to the core. The constructor finds controls and
 * sets up the adapter and drop target; OnInitDialog refreshes list, progress and output folder on
 * every call but sets owners, options and button subscriptions only on the first. Choices are
 * written straight into controller->Settings().
 */
#include "document/page/doc_pages.h"

#include "foundation/file_ops.h"
#include "foundation/text_conv.h"
#include "foundation/window_tree_helpers.h"
#include "modules/image/page/image_page.h"
#include "shell/main/ui_share_custom.h"
#include "soui/controls.h"
#include "uikit/controls/combobox_ex.h"
#include "uikit/controls/header_ctrl.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/file_picker.h"
#include "uikit/page_controls.h"
#include "uikit/tooltip.h"
#include "win32/window.h"

using namespace SOUI;

namespace {

// Page texts are translated in the same "text" context as the engine's reports.
SStringW Tr(const wchar_t* text) { return TR(SStringW(text), SStringW(L"text")); }

// These helpers accept null, so a control missing from a layout is skipped instead of
// dereferenced.
void SetVisible(SWindow* w, bool visible) {
  if (w) w->SetVisible(visible, true);
}
void Enable(SWindow* w, bool enable) {
  if (w) w->EnableWindow(enable, true);
}
void SetAttr(SWindow* w, const wchar_t* name, const std::wstring& value) {
  if (w) w->SetAttribute(name, value.c_str());
}

// Each page finds its list, header, drop area, right panel, convert button and combos through
// these names, so the shared code never spells a page's control names.
constexpr CPDocPageNames kPdfNames = {L"lvPDF", L"lvPDFHeader", L"winPDFDropall", L"winPDFRight", L"btnPDFConvert",
                                      L"cbxPDFCompressModel", L"cbxPDFCompressLevel"};
constexpr CPDocPageNames kOfficeNames = {L"lvOffice", L"lvOfficeHeader", L"winOfficeDropall", L"winOfficeRight",
                                         L"btnOfficeConvert", L"cbxOfficeCompressModel", L"cbxOfficeCompressLevel"};

// The UI kit's boxes, with the pickers and the folder opening of the document pages.
class DocDialogs : public IImgDialogs {
 public:
  // Boxes, results and single-folder picking go to the UI kit's dialogs; file picking and
  // multi-folder picking use the shell pickers directly.
  DocDialogs() : kit_(MakeUikitImgDialogs()) {}
  int TipBox(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
             const std::wstring& second) override {
    return kit_->TipBox(title, lines, first, second);
  }
  int ErrorResult(int kind, const std::wstring& message, const LoadFailureMap& reasons, const std::wstring& secondText,
                  const std::wstring& caption) override {
    return kit_->ErrorResult(kind, message, reasons, secondText, caption);
  }
  int ExportSuccess() override { return kit_->ExportSuccess(); }
  std::vector<std::wstring> PickFiles(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& f) override {
    // The specs point into the strings of f, which stay alive through the dialog call below.
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& [name, pattern] : f) specs.push_back({name.c_str(), pattern.c_str()});
    std::vector<std::wstring> out;
    ShowSelectFilesDialog(out, owner, specs.data(), static_cast<unsigned>(specs.size()));
    return out;
  }
  std::vector<std::wstring> PickFolders(HWND owner, bool multiple, const std::wstring& start) override {
    // Only the single-folder path uses start; the multi-folder picker ignores it.
    if (!multiple) return kit_->PickFolders(owner, false, start);
    std::vector<std::wstring> out;
    ShowSelectFoldersDialog(out, owner);
    return out;
  }
  void ShowFileInFolder(HWND owner, const std::wstring& path) override { kit_->ShowFileInFolder(owner, path); }
  void OpenFolder(HWND owner, const std::wstring& folder) override { OpenOutputFolder(owner, folder.c_str()); }

 private:
  std::unique_ptr<IImgDialogs> kit_;
};

void FillCombo(SComboBox* box, std::initializer_list<const wchar_t*> items) {
  // Filled only while empty, so running setup again never doubles the items; item data counts 0,
  // 1, 2 in order.
  if (box == nullptr || box->GetCount() > 0) return;
  int data = 0;
  for (const wchar_t* item : items) box->InsertItem(-1, Tr(item), -1, data++);
}

}  // namespace

// ---- The list ---------------------------------------------------------------------------------

int CPDocAdapter::getCount() { return page ? static_cast<int>(page->rows.Count()) : 0; }

// Column 0 is named "col1", column 1 "col2", and so on.
SStringW CPDocAdapter::GetColumnName(int iCol) const { return SStringW(L"col") + std::to_wstring(iCol + 1).c_str(); }

void CPDocAdapter::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem == nullptr || page == nullptr) return;
  // Panels are reused for other positions, so children and handlers are made once and the position
  // lives in the user data reset below.
  if (pItem->GetChildrenCount() == 0) {
    pItem->CreateChildren(xmlTemplate);
    // Subscribed once per panel: the handlers read the row from the panel's user data.
    auto on = [pItem, this](const wchar_t* name, void (CPDocPageCore::*handler)(std::size_t)) {
      // The handler reads the panel's user data at click time, so a recycled panel always acts on
      // the row it shows now; the whole list is then refreshed because a removal shifts every row
      // after it.
      if (SWindow* b = pItem->FindChildByName(name))
        b->GetEventSet()->SubscribeEvent(EVT_CMD, [this, pItem, handler](EventArgs*) {
          (page->*handler)(static_cast<std::size_t>(pItem->GetUserData()));
          notifyDataSetChanged();
          return true;
        });
    };
    on(L"btnLvStart", &CPDocPageCore::OnItemStart);
    on(L"btnLvRemove", &CPDocPageCore::OnItemRemove);
    on(L"btn_lvopenfiledir", &CPDocPageCore::OnItemOpenFolder);
  }
  pItem->SetUserData(static_cast<ULONG_PTR>(position));
  CPListItem* row = page->rows.At(static_cast<std::size_t>(position));
  // An out-of-range position leaves the panel showing what it held before.
  if (row == nullptr) return;
  const CiRowLook look = MakeDocRowLook(*row);
  SWindow* name = pItem->FindChildByName(L"itemFileName");
  if (name && tooltip && tooltipManager) tooltipManager->SetToolTip(name, tooltip);
  if (name) {
    name->SetWindowText(look.name.c_str());
    name->SetToolTipText(look.nameTip.c_str());
  }
  if (SWindow* w = pItem->FindChildByName(L"itemSize")) w->SetWindowText(look.sizeText.c_str());
  if (SWindow* w = pItem->FindChildByName(L"itemCompressSize")) w->SetWindowText(look.resultSizeText.c_str());
  SetAttr(pItem->FindChildByName(L"btnLvStart"), L"skin", look.startSkin);
  if (auto* bar = pItem->FindChildByName2<SProgress>(L"proProgress")) bar->SetValue(look.percent);
  // When the row's state is unknown, the status, icon and progress line keep their previous look.
  if (!look.known) return;
  if (SWindow* status = pItem->FindChildByName(L"winStatus")) {
    status->SetToolTipText(look.statusTip.c_str());
    status->SetAttribute(L"cursor", look.statusCursor.c_str());
  }
  if (SWindow* icon = pItem->FindChildByName(L"iconStatus")) {
    // The skin is set only when the icon shows, so a hidden icon keeps its old skin.
    if (look.iconVisible) icon->SetAttribute(L"skin", look.iconSkin.c_str());
    icon->SetVisible(look.iconVisible, false);
  }
  SetAttr(pItem->FindChildByName(L"winState"), L"extend_top", look.stateExtendTop);
  if (SWindow* text = pItem->FindChildByName(L"itemTextStatus")) {
    text->SetWindowText(look.statusText.c_str());
    text->SetAttribute(L"class", look.statusClass.c_str());
    text->SetAttribute(L"extend_left", look.statusExtendLeft.c_str());
  }
  if (SWindow* line = pItem->FindChildByName(L"winProgress")) {
    line->SetVisible(look.progressVisible, false);
    line->SetAttribute(L"extend_top", look.progressExtendTop.c_str());
  }
  SetAttr(pItem->FindChildByName(L"proProgress"), L"posSkin", look.progressPosSkin);
  Enable(pItem->FindChildByName(L"btn_lvopenfiledir"), look.openFolderEnabled);
  Enable(pItem->FindChildByName(L"btnLvRemove"), look.removeEnabled);
}

// ---- Both pages -------------------------------------------------------------------------------

SPartDocCompress::SPartDocCompress(SHostWnd* host, SCtrlPart* part, int docType, const CPDocPageNames& names)
    : CPDocPageCore(host ? host->m_hWnd : nullptr, docType), ISCtrlPartHandler(host, part), names_(names) {
  SetDialogs(std::make_unique<DocDialogs>());
  // One prompts object, static, serves every page and outlives each of them.
  static SUIShareCustom sharePrompts;
  controller->prompts = &sharePrompts;
  if (auto* header = FindChildByName2<SHeaderCtrl>(names.header)) header->SetItemText(0, Tr(L"   文件名称"));
  totalProgress_ = FindChildByName2<SProgress>(L"proTotalProgress");
  totalStatus_ = W(L"txtTotalStatus");
  outDir_ = FindChildByName2<SComboBox>(L"cbx_outdir");
  // The output box may be a plain or an extended combo box; the extended class is tried when the
  // plain lookup finds nothing.
  if (outDir_ == nullptr) outDir_ = FindChildByName2<SComboBoxEx>(L"cbx_outdir");
  adapter.page = this;
  // Row tooltips get a manager only when the host is an SDlgBaseWnd.
  if (auto* base = dynamic_cast<SDlgBaseWnd*>(host)) adapter.tooltipManager = base->GetMgrTooltip();
  list_ = FindChildByName2<SMCListViewEx>(names.list);
  if (list_) list_->SetAdapter(&adapter);
  if (SWindow* drop = W(names.dropArea)) {
    auto* target = new CDropTarget(this);
    RegisterDropTargetTree(drop, target);
    // Release gives up the reference held since creation, leaving the target's lifetime to the
    // references the registration took.
    target->Release();
  }
}

SPartDocCompress::~SPartDocCompress() {
  // The list is detached first so it cannot call back into the adapter member being destroyed.
  if (list_) list_->SetAdapter(nullptr);
}

void SPartDocCompress::OnInitDialog() {
  ShowListOrDrop(rows.Count() > 0);
  // An empty row list shows the batch progress as reset.
  ShowBatchProgress(ComputeDocProgress(std::vector<CPListItem*>()));
  if (outDir_ && outDir_->GetCount() == 0) {
    // The three choices are added once; item 0 is later replaced with the folder text by
    // ShowOutputDir.
    outDir_->InsertItem(-1, L"软件路径", -1, 0);
    outDir_->InsertItem(-1, L"与源文件目录相同", -1, 1);
    outDir_->InsertItem(-1, L"自定义目录", -1, 2);
  }
  // outputType 1 selects choice 0 and every other value selects choice 1, so choice 2 is never
  // selected here.
  SelectOutputChoice(controller->Settings().outputType == 1 ? 0 : 1);
  ShowOutputDir();
  failures.Clear();
  UpdateHeaderCount();
  // Once set up, a repeated init only redraws rows; owners, options and subscriptions are not made
  // twice.
  if (initialised) {
    ShowAllRows();
    return;
  }
  hostWindow = m_pHost ? m_pHost->m_hWnd : hostWindow;
  controller->owner = hostWindow;
  controller->manager->owner = hostWindow;
  SetupOptions();
  SubscribeButtons();
  initialised = true;
  if (m_pPart) m_pPart->RequestRelayout();
}

void SPartDocCompress::Subscribe(const wchar_t* name, int event, EventHandler handler) {
  if (SWindow* w = W(name)) w->GetEventSet()->SubscribeEvent(event, std::move(handler));
}

void SPartDocCompress::SubscribeButtons() {
  auto click = [this](const wchar_t* name, void (CPDocPageCore::*handler)()) {
    Subscribe(name, EVT_CMD, [this, handler](EventArgs*) {
      (this->*handler)();
      return true;
    });
  };
  click(L"btnAdd", &CPDocPageCore::OnAddFiles);
  click(L"btnDropfile", &CPDocPageCore::OnAddFiles);
  click(L"btnAddFolder", &CPDocPageCore::OnAddFolder);
  click(L"btnEmpty", &CPDocPageCore::OnRemoveAll);
  click(L"btn_opendir", &CPDocPageCore::OpenOutputDir);
  // The click acts as what the button read at its press: the batch may end before the release.
  SubscribePress(W(names_.convert), [this] { startButton.Pressed(); });
  Subscribe(names_.convert, EVT_CMD, [this](EventArgs* e) {
    // The button gives the keyboard focus back before the batch starts or stops.
    if (SWindow* button = e->Sender(); button && button->IsFocused()) button->KillFocus();
    OnStartStopClick();
    return true;
  });
  Subscribe(L"cbx_outdir", EVT_CB_SELCHANGING_EX, [this](EventArgs* e) {
    // Only an extended combo sends this event; anything else returns false and is left unhandled.
    if (e->Sender() == nullptr || !e->Sender()->IsClass(L"comboboxEx")) return false;
    OnOutputChoice(static_cast<EventCBSelChanging*>(e)->nNewSel);
    return true;
  });
  Subscribe(names_.model, EVT_CB_SELCHANGE, [this](EventArgs* e) {
    if (!ValidateComboSelChange(e)) return true;
    const int i = static_cast<SComboBox*>(e->Sender())->GetCurSel();
    // Only indices 0 and 1 are stored; a missing selection (-1) changes nothing.
    if (i == 0 || i == 1) {
      controller->Settings().model = i;
      ShowModel(i);
    }
    return true;
  });
  Subscribe(names_.level, EVT_CB_SELCHANGE, [this](EventArgs* e) {
    if (!ValidateComboSelChange(e)) return true;
    const int i = static_cast<SComboBox*>(e->Sender())->GetCurSel();
    // Levels 0 to 2 match the three level items high, medium and low.
    if (i >= 0 && i <= 2) controller->Settings().level = i;
    return true;
  });
}

void SPartDocCompress::SetupModelAndLevel() {
  CPDocOutParam& s = controller->Settings();
  auto* level = FindChildByName2<SComboBox>(names_.level);
  FillCombo(level, {L"高", L"中", L"低"});
  if (level) level->SetCurSel(s.level);
  auto* model = FindChildByName2<SComboBox>(names_.model);
  FillCombo(model, {L"快速压缩", L"自定义压缩"});
  if (model) model->SetCurSel(s.model);
  ShowModel(s.model);
}

// Model 0 shows the level box and model 1 the ratio box; any other value hides both.
void SPartDocCompress::ShowModel(int model) {
  SetVisible(W(L"winCompressLevel"), model == 0);
  SetVisible(W(L"winCompressRatio"), model == 1);
  if (m_pPart) m_pPart->RequestRelayout();
}

LRESULT SPartDocCompress::OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  // The message is marked handled only when the core took it; otherwise it goes on to other
  // handlers.
  if (HandlePageMessage(msg, wp, lp, &result)) SetMsgHandled(TRUE);
  return result;
}

void SPartDocCompress::OnTimer(UINT_PTR id) {
  HandleTimer(id);
  // The timer is left unhandled so handlers after this one also see it.
  SetMsgHandled(FALSE);
}

void SPartDocCompress::OnDragEnter(IDataObject*, DWORD, POINTL) {
  SWindow* drop = W(L"btnDropfile");
  // The drop button is visible only while the list is empty, so hover is shown only then.
  if (drop && drop->IsVisible()) drop->ModifyState(WndState_Hover, 0, true);
}

void SPartDocCompress::OnDragLeave() {
  SWindow* drop = W(L"btnDropfile");
  if (drop && drop->IsVisible()) drop->ModifyState(0, WndState_Hover, true);
}

void SPartDocCompress::SetConvertButtonText(const std::wstring& text) {
  if (SWindow* w = W(names_.convert)) w->SetWindowText(text.c_str());
}

void SPartDocCompress::ShowListOrDrop(bool hasRows) {
  // With rows the drop button hides and the option panel is enabled; with none the reverse.
  SetVisible(W(L"btnDropfile"), !hasRows);
  Enable(W(names_.rightPanel), hasRows);
}

void SPartDocCompress::UpdateHeaderCount() {
  auto* header = FindChildByName2<SHeaderCtrl>(names_.header);
  // The header falls back to the list's own header control when no named header is found.
  if (header == nullptr && list_ != nullptr) header = list_->GetHeaderCtrl();
  if (header == nullptr) return;
  const std::size_t n = rows.Count();
  // Translation runs before the count goes in, so a translation must keep %d; with 3 rows the
  // title ends in "（3）".
  SStringW text = Tr(n > 0 ? L"   文件名称（%d）" : L"   文件名称");
  if (n > 0) text.Replace(L"%d", std::to_wstring(n).c_str());
  header->SetItemText(0, text);
}

void SPartDocCompress::NotifyListChanged() { adapter.NotifyChanged(); }

// Only the changed row is redrawn, not the whole list.
void SPartDocCompress::NotifyRowChanged(std::size_t row) { adapter.NotifyItemChanged(static_cast<int>(row)); }

void SPartDocCompress::ShowBatchProgress(const CiBatchProgress& p) {
  if (totalProgress_) totalProgress_->SetValue(p.percent);
  if (totalStatus_) totalStatus_->SetWindowText(Tr(p.text.c_str()));
}

void SPartDocCompress::ShowOutputDir() {
  if (outDir_ == nullptr) return;
  const int selected = outDir_->GetCurSel();
  const std::wstring text = OutputFolderText();
  // Item 0 is replaced with the current folder text, shortened to fit the box, and the previous
  // selection is restored after the delete and insert.
  if (outDir_->GetCount() > 0) outDir_->DeleteString(0);
  outDir_->InsertItem(0, MakeEllipsisText(text.c_str(), outDir_), -1, 0);
  outDir_->SetCurSel(selected);
  // Choice 1 keeps each output beside its source, so there is no single folder to open and no tip.
  if (selected == 1) {
    Enable(W(L"btn_opendir"), false);
    outDir_->SetAttribute(L"tip", L"");
  } else {
    Enable(W(L"btn_opendir"), true);
    outDir_->SetAttribute(L"tip", text.c_str());
  }
}

void SPartDocCompress::SelectOutputChoice(int index) {
  if (outDir_) outDir_->SetCurSel(index);
  outputDirChoice = index;
}

// ---- PDF --------------------------------------------------------------------------------------

CPDFCompressPart::CPDFCompressPart(SHostWnd* host, SCtrlPart* part) : SPartDocCompress(host, part, kDocTypePdf, kPdfNames) {}

void CPDFCompressPart::SetupOptions() {
  CPDocOutParam& s = controller->Settings();
  SetupModelAndLevel();
  if (auto* ratio = FindChildByName2<SComboBox>(L"cbxPDFCompressRatio")) {
    if (ratio->GetCount() == 0)
      for (int r = 10; r <= 100; r += 10) ratio->InsertItem(-1, std::to_wstring(r).c_str(), -1, r);
    // A stored 35 selects item 35 / 10 - 1 = 2, showing "30", while 35 stays stored until the user
    // picks; a ratio below 10 gives -1 and no selection.
    ratio->SetCurSel(s.ratio / 10 - 1);
  }
  // The ratio stays as stored (35, say) until the user picks an item.
  Subscribe(L"cbxPDFCompressRatio", EVT_CB_SELCHANGE, [this](EventArgs* e) {
    if (!ValidateComboSelChange(e)) return true;
    auto* box = static_cast<SComboBox*>(e->Sender());
    const int i = box->GetCurSel();
    // The stored ratio is the item data (10 to 100), not the index.
    if (i >= 0) controller->Settings().ratio = static_cast<int>(box->GetItemData(i));
    return true;
  });
}

// ---- Office -----------------------------------------------------------------------------------

COfficeCompressPart::COfficeCompressPart(SHostWnd* host, SCtrlPart* part, int docType)
    : SPartDocCompress(host, part, docType, kOfficeNames) {}

void COfficeCompressPart::SetupOptions() {
  CPDocOutParam& s = controller->Settings();
  if (SWindow* formats = W(L"txtSupportFileFormats")) formats->SetWindowText(Tr(DocTypeInfo(docType).formatsText));
  SetupModelAndLevel();
  if (SWindow* edit = W(L"editOfficeCompressRatio")) {
    edit->SetWindowText(std::to_wstring(s.ratio).c_str());
    // The arrows follow the value read back from the edit: at 100 the up arrow is disabled, at 0
    // the down arrow.
    const int v = static_cast<int>(std::wcstol(edit->GetWindowText().c_str(), nullptr, 10));
    Enable(W(L"btnCompressRatioUp"), v < 100);
    Enable(W(L"btnCompressRatioDown"), v > 0);
  }
  Subscribe(L"editOfficeCompressRatio", EVT_RE_NOTIFY, [this](EventArgs* e) {
    // Only notification 768 is acted on; other notifications return false and are not consumed.
    if (static_cast<EventRENotify*>(e)->iNotify != 768) return false;
    ApplyRatio(OfficeRatioTyped(e->Sender()->GetWindowText().c_str()));
    return true;
  });
  for (const wchar_t* name : {L"btnCompressRatioUp", L"btnCompressRatioDown"}) {
    const int step = std::wstring(name) == L"btnCompressRatioUp" ? 1 : -1;
    Subscribe(name, EVT_CMD, [this, step](EventArgs*) {
      SWindow* edit = W(L"editOfficeCompressRatio");
      // The step applies to the text currently in the edit, not to the stored ratio.
      if (edit) ApplyRatio(OfficeRatioSpin(edit->GetWindowText().c_str(), step));
      return true;
    });
  }
  if (SWindow* help = W(L"btnHelpCompressRatio"))
    help->SetToolTipText(Tr(L"范围: 1～100,质量参数越低,导出的文件越小,\n图片清晰度也会越低"));
}

void COfficeCompressPart::ApplyRatio(const CPRatioValue& v) {
  Enable(W(L"btnCompressRatioUp"), v.upEnabled);
  Enable(W(L"btnCompressRatioDown"), v.downEnabled);
  // A value that is not to be stored only updates the arrows; a stored one may also be written
  // back, with the caret moved to the end by a simulated End key.
  if (!v.store) return;
  controller->Settings().ratio = v.ratio;
  SWindow* edit = W(L"editOfficeCompressRatio");
  if (v.rewrite && edit) {
    edit->SetWindowText(std::to_wstring(v.ratio).c_str());
    edit->SSendMessage(WM_KEYDOWN, VK_END, 0);
  }
}
