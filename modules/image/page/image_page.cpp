/*
 * Implements the picture page's view half on the SOUI toolkit. It binds the "lv_image" list view
 * to a CiAdapterList that reads each row live from bll's item store and paints the row panel from
 * a computed CiRowLook. It wires the option controls to bll->settings and shows batch progress,
 * the header count and the output folder. The constructor looks up controls and attaches the
 * adapter, and the destructor detaches it. OnInitDialog resets the view on every call, but
 * registers the drop target, starts the progress timer and subscribes handlers only on its first
 * run. UikitDialogs shows UI-kit modal boxes and forwards every picker and shell call to the
 * default dialogs.
 */
#include "modules/image/page/image_page.h"

#include <cwchar>

#include "foundation/file_ops.h"
#include "foundation/window_tree_helpers.h"
#include "modules/image/src/picture_support.h"
#include "modules/image/option_table.h"
#include "shell/main/ui_share_custom.h"
#include "shell/periphery/services_config.h"
#include "soui/controls.h"
#include "uikit/controls/combobox_ex.h"
#include "uikit/controls/header_ctrl.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/dialogs/error_result.h"
#include "uikit/dialogs/tip_h.h"
#include "uikit/measure_text.h"
#include "uikit/modal_stack.h"
#include "uikit/page_controls.h"
#include "uikit/tip_china.h"
#include "uikit/tooltip.h"
#include "win32/process.h"
#include "win32/window.h"

using namespace SOUI;

namespace {

// Which value a number edit holds.
enum { kRatioQuality, kRatioSize, kPixelWidth, kPixelHeight };

// Message boxes are UI-kit dialogs shown modally over the owner from CModalDlgStack. File and
// folder pickers and the shell calls go unchanged to the default implementation held in plain_.
class UikitDialogs : public IImgDialogs {
 public:
  UikitDialogs() : plain_(MakeDefaultImgDialogs()) {}
  int TipBox(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
             const std::wstring& second) override {
    SDlgTipChina box(title.c_str(), first.c_str(), second.c_str());
    for (const std::wstring& l : lines) box.AddText(l.c_str());
    // Each line is added in order before the box opens, and the modal result comes back as an int.
    return static_cast<int>(box.DoModal(CModalDlgStack::GetOwnerWnd()));
  }
  int ErrorResult(int kind, const std::wstring& message, const std::map<std::wstring, std::vector<std::wstring>>& reasons,
                  const std::wstring& secondText, const std::wstring& caption) override {
    SDlgErrorResult dlg(kind, message.c_str(), reasons, secondText.c_str(), caption.c_str());
    return static_cast<int>(dlg.DoModal(CModalDlgStack::GetOwnerWnd()));
  }
  int ExportSuccess() override {
    SDlgTipH tip(14, L"", L"", ImgTr(L"导出成功"), ImgTr(L"确认"), ImgTr(L"取消"));
    return static_cast<int>(tip.DoModal(CModalDlgStack::GetOwnerWnd()));
  }
  std::vector<std::wstring> PickFiles(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& f) override {
    return plain_->PickFiles(owner, f);
  }
  std::vector<std::wstring> PickFolders(HWND owner, bool multiple, const std::wstring& start) override {
    return plain_->PickFolders(owner, multiple, start);
  }
  void ShowFileInFolder(HWND owner, const std::wstring& path) override { plain_->ShowFileInFolder(owner, path); }
  void OpenFolder(HWND owner, const std::wstring& folder) override { plain_->OpenFolder(owner, folder); }

 private:
  // Created once in the constructor and owned here, so each forwarded call reaches the same
  // default object.
  std::unique_ptr<IImgDialogs> plain_;
};

// Does nothing when the window was not found, so callers can pass FindChildByName results straight
// in.
void SetAttr(SWindow* w, const wchar_t* name, const std::wstring& value) {
  if (w) w->SetAttribute(name, value.c_str());
}

// The text cut at its end with "..." so that it fits width pixels in the window's font.
SStringW Ellipsis(SWindow* wnd, const std::wstring& text, int width) {
  // Text that already fits comes back unchanged. Otherwise one character at a time is dropped from
  // the end, measuring with "..." appended each time. If even "..." alone is too wide, cut empties
  // and the result is just "...".
  if (MeasureWindowText(wnd, text.c_str()).cx <= width) return text.c_str();
  std::wstring cut = text;
  while (!cut.empty() && MeasureWindowText(wnd, (cut + L"...").c_str()).cx > width) cut.pop_back();
  return (cut + L"...").c_str();
}

}  // namespace

// The factory the page constructor hands to bll->SetDialogs.
std::unique_ptr<IImgDialogs> MakeUikitImgDialogs() { return std::make_unique<UikitDialogs>(); }

// The start button gets a new skin only when startSkin is non-empty, and is enabled then. A row in
// a state the table does not list (look.known false) changes only the bar value, the status text's
// left edge and the stored positions.
void ApplyRowLookToPanel(SWindow* pItem, const CiRowLook& look, const CiRowCells& cells, int position) {
  if (SWindow* start = pItem->FindChildByName(cells.startButton)) {
    if (!look.startSkin.empty()) {
      start->SetAttribute(L"skin", look.startSkin.c_str());
      start->EnableWindow(true, false);
    }
    // OnStartClick reads this back as the store index of the row.
    start->SetUserData(static_cast<ULONG_PTR>(position));
  }
  // The bar value is set even for an unknown state, since the percent does not depend on the state
  // table.
  if (auto* bar = pItem->FindChildByName2<SProgress>(cells.bar)) bar->SetValue(look.percent);
  SWindow* openDir = pItem->FindChildByName(cells.openFolderButton);
  SWindow* remove = pItem->FindChildByName(cells.removeButton);
  SWindow* text = pItem->FindChildByName(L"item_txt_status");
  if (look.known) {
    if (SWindow* status = pItem->FindChildByName(L"winStatus")) {
      status->SetToolTipText(look.statusTip.c_str());
      status->SetAttribute(L"cursor", look.statusCursor.c_str());
    }
    if (SWindow* icon = pItem->FindChildByName(L"img_state")) {
      if (look.iconVisible) icon->SetAttribute(L"skin", look.iconSkin.c_str());
      icon->SetVisible(look.iconVisible, false);
    }
    SetAttr(pItem->FindChildByName(cells.stateBox), L"extend_top", look.stateExtendTop);
    if (text) {
      text->SetWindowText(look.statusText.c_str());
      text->SetAttribute(L"class", look.statusClass.c_str());
    }
    if (SWindow* line = pItem->FindChildByName(cells.barLine)) {
      line->SetVisible(look.progressVisible, false);
      line->SetAttribute(L"extend_top", look.progressExtendTop.c_str());
    }
    SetAttr(pItem->FindChildByName(cells.bar), L"posSkin", look.progressPosSkin);
    Enable(openDir, look.openFolderEnabled, true);
    Enable(remove, look.removeEnabled, true);
  }
  // An unknown state still puts the status text back to the left edge.
  if (text && !look.statusExtendLeft.empty()) text->SetAttribute(L"extend_left", look.statusExtendLeft.c_str());
  // Positions are written on every call whatever the state, so the buttons carry the position this
  // panel was last filled for.
  if (remove) remove->SetUserData(static_cast<ULONG_PTR>(position));
  if (openDir) openDir->SetUserData(static_cast<ULONG_PTR>(position));
}

// ---- The list ---------------------------------------------------------------------------------

void CiAdapterList::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
  // A null panel is ignored, so nothing below checks pItem again.
  if (pItem == nullptr) return;
  BuildRowPanelOnce(pItem, xmlTemplate, L"btn_lvstart", L"btn_lvremove", L"btn_lvopenfiledir", this);
  // Each call copies the row fresh from the store. Without a store, a default CiImgItem is shown.
  const CiImgItem row = store ? store->CopyAt(static_cast<std::uint64_t>(position)) : CiImgItem();
  const CiRowLook look = MakeRowLook(row);
  SWindow* name = pItem->FindChildByName(L"imgname");
  // A custom tooltip is attached only when the adapter has both a tooltip and a manager.
  if (name && tooltip && tooltipManager) tooltipManager->SetToolTip(name, tooltip);
  if (name) {
    name->SetWindowText(look.name.c_str());
    name->SetToolTipText(look.nameTip.c_str());
  }
  if (SWindow* w = pItem->FindChildByName(L"imgsize")) {
    w->SetWindowText(look.sizeText.c_str());
    w->SetToolTipText(look.sizeText.c_str());
  }
  if (SWindow* w = pItem->FindChildByName(L"imgresolute")) {
    w->SetWindowText(look.dimensionText.c_str());
    w->SetToolTipText(look.dimensionText.c_str());
  }
  SetText(pItem->FindChildByName(L"zipsize"), look.resultSizeText);
  if (auto* bar = pItem->FindChildByName2<SProgress>(L"imgprogress")) bar->SetValue(look.percent);
  // The order follows CiRowCells: start, open folder, remove, state box, bar line, bar.
  ApplyRowLookToPanel(pItem, look, {L"btn_lvstart", L"btn_lvopenfiledir", L"btn_lvremove", L"win_image_state",
                                     L"win_imgprogress", L"imgprogress"},
                      position);
}

// Returns false while the adapter is not wired to a store and a listener. The index comes from the
// button's user data set in ApplyRowLookToPanel. If the store has shrunk below it, nothing is
// started, but the list is still redrawn.
bool CiAdapterList::OnStartClick(EventArgs* e) {
  if (store == nullptr || listener == nullptr) return false;
  const std::uint64_t index = e->Sender()->GetUserData();
  if (index < store->Count()) {
    const CiImgItem row = store->CopyAt(index);
    // The listener's answer becomes the row's new action in the store.
    store->SetActionAt(index, listener->OnItemStart(index, row.sourcePath, row.action));
  }
  // The list is redrawn in both cases, so the panels follow the store as it is now.
  notifyDataSetChanged();
  return true;
}

// ---- The page ---------------------------------------------------------------------------------

SPartMoudleImageController::SPartMoudleImageController(SHostWnd* host, SCtrlPart* part, CiBllMain* b)
    : CiImgPageCore(host ? host->m_hWnd : nullptr, b), ISCtrlPartHandler(host, part) {
  presetNames = CiOptionTable::Instance()->presetNames;
  helpPage = CServicesConfig::Instance().helpPage;
  // The default opener hands the help page to the shell. The member can be replaced, and the link
  // handler checks it is set.
  openPage = [](const std::wstring& url) { ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL); };
  bll->SetDialogs(MakeUikitImgDialogs());
  // A single function-static instance serves every controller. The pointer given to bll stays
  // valid after a controller is gone.
  static SUIShareCustom sharePrompts;
  bll->prompts = &sharePrompts;
  totalProgress_ = FindChildByName2<SProgress>(L"proTotalProgress");
  totalStatus_ = W(L"txtTotalStatus");
  outDir_ = FindChildByName2<SComboBox>(L"cbx_outdir");
  // Falls back to the extended box type registered under the same name.
  if (outDir_ == nullptr) outDir_ = FindChildByName2<SComboBoxEx>(L"cbx_outdir");
  // The adapter reads the bll's store directly, so rows are never copied into the view.
  adapter.store = &bll->Items();
  adapter.listener = this;
  // The tooltip manager is available only when the host is an SDlgBaseWnd. Otherwise rows keep
  // plain tooltip text.
  if (auto* base = dynamic_cast<SDlgBaseWnd*>(host)) adapter.tooltipManager = base->GetMgrTooltip();
  list_ = FindChildByName2<SMCListViewEx>(L"lv_image");
  if (list_) list_->SetAdapter(&adapter);
}

// The list view holds a pointer to the adapter member, so it must be cleared before the member is
// destroyed.
SPartMoudleImageController::~SPartMoudleImageController() {
  if (list_) list_->SetAdapter(nullptr);
}

void SPartMoudleImageController::ShowListOrDrop() {
  ShowListOrDropButton(W(L"btnDropfile"), W(L"winImageRight"), bll->Items().Count() > 0);
}

void SPartMoudleImageController::ShowHelpLink() {
  // A link that would do nothing is not shown.
  for (const wchar_t* name : {L"lnk_helper", L"lnk_helper_img"}) SetVisible(W(name), !helpPage.empty(), true);
}

// Runs on each init. The reset steps above the initialised check repeat every time, while the
// setup below it runs once.
void SPartMoudleImageController::OnInitDialog() {
  ShowListOrDrop();
  ShowHelpLink();
  if (totalProgress_) totalProgress_->SetValue(0);
  SetText(totalStatus_, L"无转换任务");
  // The box is filled only while empty, so a second init adds no duplicate entries. Index 0 maps
  // to outputType 1 and index 1 to outputType 0, matching OnOutputDirChanging.
  if (outDir_ && outDir_->GetCount() == 0) {
    outDir_->InsertItem(-1, L"软件路径", -1, 0);
    outDir_->InsertItem(-1, L"与源文件目录相同", -1, 1);
    outDir_->InsertItem(-1, L"自定义目录", -1, 2);
  }
  const int choice = bll->settings.current.outputType != 0 ? 0 : 1;
  SelectOutputChoice(choice);
  ShowOutputDir();
  // Later inits only refresh the header count and the list. A second subscription would run each
  // handler twice per event.
  if (initialised) {
    UpdateHeaderCount();
    NotifyListChanged();
    return;
  }
  // Keeps the HWND from the constructor when there is no host.
  hostWindow = m_pHost ? m_pHost->m_hWnd : hostWindow;
  bll->mainWindow = hostWindow;
  bll->pool.SetOwnerWindow(hostWindow);
  FindControls();
  if (SWindow* drop = W(L"win_image_dropall")) {
    auto* target = new CDropTarget(this);
    RegisterDropTargetTree(drop, target);
    // The local reference is dropped once the drop tree has been registered.
    target->Release();
  }
  UpdateHeaderCount();
  ApplyParamToView(bll->settings.current);
  StartProgressTimer();
  SubscribeHandlers();
  // Set last because the loader thread reads this flag. It sees true only after the controls,
  // timer and handlers are in place.
  initialised = true;
}

// The right-hand panel starts disabled.
void SPartMoudleImageController::FindControls() {
  Enable(W(L"winImageRight"), false, true);
  UpdateHeaderCount();
  if (auto* preset = FindChildByName2<SComboBox>(L"cbx_cmpsValFast")) {
    if (preset->GetCount() == 0)
      for (const auto& [key, name] : presetNames) preset->InsertItem(-1, ImgTr(name), -1, key);
    preset->SetCurSel(0);
  }
  if (auto* unit = FindChildByName2<SComboBox>(L"cbbx_size_unit")) {
    if (unit->GetCount() == 0) {
      // The item indexes 0 for KB and 1 for MB are the unit numbers that TargetSizeBytes and
      // TargetSizeText use.
      unit->InsertItem(-1, L"KB", -1, 0);
      unit->InsertItem(-1, L"MB", -1, 1);
    }
    unit->SetCurSel(0);
  }
}

void SPartMoudleImageController::ApplyParamToView(const CiImgParam& p) {
  static const wchar_t* kRadios[] = {L"radio_cmpsValFast", L"radio_cmpsRatio", L"radio_cmpsPixel", L"radio_cmpsSize"};
  static const wchar_t* kPanels[] = {L"wnd_cmpsFast", L"wnd_cmpsRatio", L"wnd_cmpsPixel", L"wnd_cmpsSize"};
  // A mode outside 0..3 leaves the radios and panels exactly as they were.
  if (p.mode >= 0 && p.mode <= 3) {
    // The four mode radios sit in rows of their own, so checking one does not clear the others.
    for (int i = 0; i < 4; ++i)
      if (SWindow* r = W(kRadios[i]); r && i != p.mode) r->SetCheck(false);
    if (SWindow* r = W(kRadios[p.mode])) r->SetCheck(true);
    for (int i = 0; i < 4; ++i) SetVisible(W(kPanels[i]), i == p.mode, true);
  }
  // "bmp" and "png" select their radios. Any other extension shows as JPG.
  const wchar_t* format = p.formatExt == L"bmp" ? L"radio_cmpsBMP" : p.formatExt == L"png" ? L"radio_cmpsPNG" : L"radio_cmpsJPG";
  if (SWindow* r = W(format)) r->SetCheck(true);
  if (auto* preset = FindChildByName2<SComboBox>(L"cbx_cmpsValFast")) {
    // The preset whose item data equals fastQuality is selected. With no match, the current
    // selection stays.
    for (int i = 0; i < preset->GetCount(); ++i)
      if (preset->GetItemData(i) == p.fastQuality) {
        preset->SetCurSel(i);
        break;
      }
  }
  SetText(W(L"edit_cmpsValRatio"), std::to_wstring(p.ratioQuality));
  // ratioSize is held as a fraction and shown as a percent. StoreNumber divides by 100 on the way
  // back.
  SetText(W(L"edit_cmpsSizeRatio"), std::to_wstring(RatioPercent(p.ratioSize)));
  SetText(W(L"edit_cmpsPixelWidth"), std::to_wstring(p.pixelWidth));
  SetText(W(L"edit_cmpsPixelHeight"), std::to_wstring(p.pixelHeight));
  int unit = 0;
  // TargetSizeText returns the number text and sets unit to the combo index it is written in.
  const std::wstring size = TargetSizeText(p.fileSize, &unit);
  SetText(W(L"edit_cmpsSize"), size);
  if (auto* u = FindChildByName2<SComboBox>(L"cbbx_size_unit")) u->SetCurSel(unit);
  // Panels were shown or hidden above, so the part is laid out again.
  if (m_pPart) m_pPart->RequestRelayout();
}

void SPartMoudleImageController::SubscribeHandlers() {
  // Controls that are not found are skipped silently.
  auto on = [this](const wchar_t* name, int event, EventHandler h) {
    if (SWindow* w = W(name)) w->GetEventSet()->SubscribeEvent(event, std::move(h));
  };
  // Each list-changing button updates the header count at once rather than waiting for the next
  // refresh.
  auto addFiles = [this](EventArgs*) {
    bll->AddFiles();
    UpdateHeaderCount();
    return true;
  };
  on(L"btn_img_addfile", EVT_CMD, addFiles);
  on(L"btnDropfile", EVT_CMD, addFiles);
  on(L"btn_img_addfolder", EVT_CMD, [this](EventArgs*) {
    bll->AddFolder();
    UpdateHeaderCount();
    return true;
  });
  on(L"btn_img_delete", EVT_CMD, [this](EventArgs*) {
    bll->ClearList();
    UpdateHeaderCount();
    return true;
  });
  for (const wchar_t* name : {L"lnk_helper", L"lnk_helper_img"}) {
    on(name, EVT_CMD, [this](EventArgs*) {
      if (!helpPage.empty() && openPage) openPage(helpPage);
      // Reported as not handled, as the other page links are.
      return false;
    });
  }
  on(L"btn_opendir", EVT_CMD, [this](EventArgs*) {
    bll->OpenOutputFolder(hostWindow, L"");
    return true;
  });
  // The click acts as what the button read at its press: the batch may end before the release.
  SubscribePress(W(L"btn_img_convert"), [this] { bll->startButton.Pressed(); });
  on(L"btn_img_convert", EVT_CMD, [this](EventArgs* e) {
    // The button gives the keyboard focus back before the run starts or stops.
    if (SWindow* button = e->Sender(); button && button->IsFocused()) button->KillFocus();
    bll->OnStartButton();
    // The counter shows the new batch at once, not the last one's end until the next tick.
    RefreshProgress();
    return true;
  });
  for (const wchar_t* r : {L"radio_cmpsJPG", L"radio_cmpsPNG", L"radio_cmpsBMP"}) {
    on(r, EVT_CMD, [this](EventArgs* e) {
      const SStringW data = e->Sender()->GetAttribute(L"data");
      const int d = std::wcstol(data.c_str(), nullptr, 10);
      // Data 1 gives png, data 2 gives bmp, and anything else (including non-numeric data, which
      // reads as 0) gives jpg.
      bll->settings.SetOutputFormat(d == 1 ? L"png" : d == 2 ? L"bmp" : L"jpg");
      ApplyParamToView(bll->settings.current);
      return true;
    });
  }
  for (const wchar_t* r : {L"radio_cmpsValFast", L"radio_cmpsRatio", L"radio_cmpsPixel", L"radio_cmpsSize"}) {
    on(r, EVT_CMD, [this](EventArgs* e) {
      const int m = std::wcstol(e->Sender()->GetAttribute(L"data").c_str(), nullptr, 10);
      // Re-clicking the current mode writes nothing to the ini.
      if (m == bll->settings.current.mode) return true;
      bll->settings.current.mode = m;
      bll->settings.ini.SetParam(bll->settings.current);
      ApplyParamToView(bll->settings.current);
      return true;
    });
  }
  on(L"cbx_cmpsValFast", EVT_CB_SELCHANGE, [this](EventArgs* e) {
    auto* box = static_cast<SComboBox*>(e->Sender());
    const int d = static_cast<int>(box->GetItemData(box->GetCurSel()));
    // The ini is written only when the chosen preset actually differs.
    if (d != bll->settings.current.fastQuality) {
      bll->settings.current.fastQuality = d;
      bll->settings.ini.SetParam(bll->settings.current);
    }
    return true;
  });
  struct Num {
    const wchar_t *edit, *up, *down;
    int high, which;
  };
  // The ratio edits stop at 100 and the pixel edits at 49999. Each lambda captures its row by
  // value.
  static const Num kNums[] = {
      {L"edit_cmpsValRatio", L"btn_ValRatio_up", L"btn_ValRatio_down", 100, kRatioQuality},
      {L"edit_cmpsSizeRatio", L"btn_SizeRatio_up", L"btn_SizeRatio_down", 100, kRatioSize},
      {L"edit_cmpsPixelWidth", L"btn_PixelWidth_up", L"btn_PixelWidth_down", 49999, kPixelWidth},
      {L"edit_cmpsPixelHeight", L"btn_PixelHeight_up", L"btn_PixelHeight_down", 49999, kPixelHeight},
  };
  for (const Num& n : kNums) {
    on(n.up, EVT_CMD, [this, n](EventArgs*) { return OnSpin(n.edit, n.up, n.down, 1, n.high, n.which); });
    on(n.down, EVT_CMD, [this, n](EventArgs*) { return OnSpin(n.edit, n.up, n.down, -1, n.high, n.which); });
    on(n.edit, EVT_RE_NOTIFY, [this, n](EventArgs* e) { return OnEditNumber(e, n.up, n.down, n.high, n.which); });
    // The spin buttons by the value the edit shows now.
    const int v = std::wcstol(W(n.edit) ? W(n.edit)->GetWindowText().c_str() : L"0", nullptr, 10);
    // Up is enabled while below the limit and down while above 0.
    if (n.high == 100) {
      Enable(W(n.up), v < 100, true);
      Enable(W(n.down), v > 0, true);
    } else {
      Enable(W(n.up), v < n.high, true);
      Enable(W(n.down), v > 0, true);
    }
  }
  on(L"edit_cmpsSize", EVT_RE_NOTIFY, [this](EventArgs* e) {
    // Only notification code 768 is acted on, as in OnEditNumber. Other notifications are returned
    // unhandled.
    if (static_cast<EventRENotify*>(e)->iNotify != 768) return false;
    OnTargetSize();
    return true;
  });
  // Changing the unit converts the same typed number to bytes again.
  on(L"cbbx_size_unit", EVT_CB_SELCHANGE, [this](EventArgs*) { return OnTargetSize(); });
  on(L"cbx_outdir", EVT_CB_SELCHANGING_EX, [this](EventArgs* e) { return OnOutputDirChanging(e); });
  // FIXME: the help tips show in the window's common tip, not yet in a page tooltip window.
  static const std::pair<const wchar_t*, const wchar_t*> kHelp[] = {
      {L"btn_helpVal", L"范围：1－100，压缩强度越高，导出的文件越小，图片清晰度也会越低"},
      {L"btn_helpRatio", L"范围：1－100，输入值后会按当前宽高进行比例换算，并进行压缩"},
      {L"btn_title_help_pixel", L"仅jpg、png、bmp能保持原格式压缩！其他格式将转换成jpg格式进行压缩。"},
      {L"btn_helpSize", L"图片格式为JPG格式时效果最佳"},
  };
  for (const auto& [name, tip] : kHelp)
    if (SWindow* w = W(name)) w->SetToolTipText(ImgTr(tip));
}

// kRatioSize is stored as a fraction, so 75 becomes 0.75. The default branch takes kPixelHeight
// and any other value.
void SPartMoudleImageController::StoreNumber(int which, int v) {
  switch (which) {
    case kRatioQuality: bll->settings.SetRatioQuality(v); break;
    case kRatioSize: bll->settings.SetRatioSize(v / 100.0); break;
    case kPixelWidth: bll->settings.SetPixelWidth(v); break;
    default: bll->settings.SetPixelHeight(v); break;
  }
}

bool SPartMoudleImageController::OnSpin(const wchar_t* edit, const wchar_t* up, const wchar_t* down, int step, int high,
                                        int which) {
  // Without the edit, the press is still reported as handled.
  SWindow* e = W(edit);
  if (e == nullptr) return true;
  // SpinNumberValue steps the edit's text and decides both button states and whether the result is
  // stored. The edit is rewritten only when it is stored.
  const CiSpinValue s = SpinNumberValue(e->GetWindowText().c_str(), step, high);
  Enable(W(up), s.upEnabled, true);
  Enable(W(down), s.downEnabled, true);
  if (s.store) {
    StoreNumber(which, s.value);
    e->SetWindowText(std::to_wstring(s.value).c_str());
  }
  return true;
}

bool SPartMoudleImageController::OnEditNumber(EventArgs* e, const wchar_t* up, const wchar_t* down, int high, int which) {
  // Notifications other than 768 are passed on unhandled.
  if (static_cast<EventRENotify*>(e)->iNotify != 768) return false;
  SWindow* edit = e->Sender();
  const CiEditValue v = EditNumberValue(edit->GetWindowText().c_str(), high);
  Enable(W(up), v.upEnabled, true);
  Enable(W(down), v.downEnabled, true);
  // The value is stored even when the text is left as typed.
  StoreNumber(which, v.stored);
  if (v.rewrite) {
    edit->SetWindowText(std::to_wstring(v.stored).c_str());
    // After a rewrite the caret is sent to the end, so typing continues after the new text.
    edit->SSendMessage(WM_KEYDOWN, VK_END, 0);
  }
  return true;
}

bool SPartMoudleImageController::OnTargetSize() {
  SWindow* edit = W(L"edit_cmpsSize");
  // Without the unit box, the value is read as KB (unit 0).
  auto* unit = FindChildByName2<SComboBox>(L"cbbx_size_unit");
  if (edit == nullptr) return true;
  bool clamped = false;
  const std::int32_t bytes = TargetSizeBytes(edit->GetWindowText().c_str(), unit ? unit->GetCurSel() : 0, &clamped);
  // When the MB value was cut, the edit shows the limit that was stored.
  if (clamped) edit->SetWindowText(L"4095");
  bll->settings.SetFileSize(bytes);
  edit->SSendMessage(WM_KEYDOWN, VK_END, 0);
  return true;
}

bool SPartMoudleImageController::OnOutputDirChanging(EventArgs* e) {
  // Only the extended box's event is handled. Any other sender is reported as not handled.
  if (e->Sender() == nullptr || !e->Sender()->IsClass(L"comboboxEx")) return false;
  const int index = static_cast<EventCBSelChanging*>(e)->nNewSel;
  // Index 0 sets outputType 1 and enables the open-folder button. Index 1 sets outputType 0 and
  // disables it.
  if (index == 0) {
    bll->settings.current.outputType = 1;
    Enable(W(L"btn_opendir"), true, true);
    outputDirChoice = 0;
  } else if (index == 1) {
    bll->settings.current.outputType = 0;
    Enable(W(L"btn_opendir"), false, true);
    outputDirChoice = 1;
  } else if (index == 2) {
    // The custom folder is requested by a queued message, outside this selection-change event.
    // outputDirChoice is not changed here.
    PostMessageW(hostWindow, WM_LP_ASK_OUTPUT_FOLDER, 0, 0);
  }
  // The shown folder is refreshed for every index, including ones not handled above.
  ShowOutputDir();
  return true;
}

void SPartMoudleImageController::ShowOutputDir() {
  if (outDir_ == nullptr) return;
  // DoneCreatDir's result decides whether the product sub-folder is shown.
  const std::wstring text = OutputFolderDisplay(bll->settings.current.outputFolder.c_str(), cipic::DoneCreatDir());
  const int width = outDir_->GetWindowRect().Width();
  // Before layout the box has no width, so the full text is shown uncut.
  const SStringW shown = width > 0 ? Ellipsis(outDir_, text, width) : SStringW(text.c_str());
  ShowOutputFolderItem(outDir_, W(L"btn_opendir"), text, shown);
}

void SPartMoudleImageController::UpdateHeaderCount() {
  auto* header = FindChildByName2<SHeaderCtrl>(L"lv_header");
  // Falls back to the list view's own header when no control has that name.
  if (header == nullptr && list_ != nullptr) header = list_->GetHeaderCtrl();
  if (header == nullptr) return;
  const std::uint64_t n = bll->Items().Count();
  SStringW text = ImgTr(n > 0 ? L"   文件名称（%d）" : L"   文件名称");
  // The count is put in by string replace rather than printf formatting. For example, 12 rows read
  // "   文件名称（12）" and an empty list shows the title alone.
  if (n > 0) text.Replace(L"%d", std::to_wstring(n).c_str());
  header->SetItemText(0, text);
}

void SPartMoudleImageController::ShowBatchProgress(const CiBatchProgress& p) {
  if (totalProgress_) totalProgress_->SetValue(p.percent);
  SetText(totalStatus_, p.text);
}

void SPartMoudleImageController::SetConvertButtonText(const SStringW& text) { SetText(W(L"btn_img_convert"), text.c_str()); }

void SPartMoudleImageController::NotifyListChanged() { adapter.NotifyChanged(); }

// The row index is narrowed to int for the adapter.
void SPartMoudleImageController::NotifyRowChanged(std::uint64_t row) { adapter.NotifyItemChanged(static_cast<int>(row)); }

void SPartMoudleImageController::RefreshListAndSelect(std::uint64_t row) {
  adapter.NotifyChanged();
  if (list_) list_->SetSel(static_cast<int>(row), false);
}

void SPartMoudleImageController::ShowEmptyList() { ShowListOrDropButton(W(L"btnDropfile"), W(L"winImageRight"), false); }

// The choice is recorded even without a box, so GetOutputChoice still answers.
void SPartMoudleImageController::SelectOutputChoice(int index) {
  if (outDir_) outDir_->SetCurSel(index);
  outputDirChoice = index;
}

LRESULT SPartMoudleImageController::OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) {
  // The message is marked handled only when the core acted on it. The result is 0 either way.
  if (HandlePageMessage(msg, wp, lp)) SetMsgHandled(TRUE);
  return 0;
}

void SPartMoudleImageController::OnTimer(UINT_PTR id) {
  HandleTimer(id);
  // The timer message is never marked handled, so other handlers of the host still see it.
  SetMsgHandled(FALSE);
}

// The flag is ignored. ShowOutputDir reads the sub-folder choice itself.
void SPartMoudleImageController::UpdateOutputDir(bool) { ShowOutputDir(); }

// Each activation shows the list or the drop button by the current row count.
bool SPartMoudleImageController::OnActivate(int, int) {
  ShowListOrDrop();
  return true;
}

void SPartMoudleImageController::UpdateListViews() {
  listRefreshPosted = false;  // first: a row added from now on posts again
  ShowListOrDrop();
  UpdateHeaderCount();
}

// Dragging over the page highlights the drop button, and OnDragLeave clears it.
void SPartMoudleImageController::OnDragEnter(IDataObject*, DWORD, POINTL) { ShowDropHover(W(L"btnDropfile"), true); }

void SPartMoudleImageController::OnDragLeave() { ShowDropHover(W(L"btnDropfile"), false); }
