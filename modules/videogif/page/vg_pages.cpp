/*
 * Implements the UI side of the GIF and video pages. A dialog adapter routes the cores' prompts
 * and pickers to toolkit dialogs. The list adapter draws each row from MakeVgRowLook and sends
 * row-button clicks to the core. A per-file video settings dialog writes its values into the row
 * only when accepted. A page template, instantiated for both cores, wires the shared controls, and
 * the GIF and video pages add their own settings controls. Events go to core methods, and the page
 * then redraws from the core's rows and settings.
 */
#include "modules/videogif/page/vg_pages.h"

#include <cwchar>

#include "foundation/file_ops.h"
#include "foundation/text_conv.h"
#include "foundation/window_tree_helpers.h"
#include "modules/videogif/gif_mission.h"
#include "shell/main/ui_share_custom.h"
#include "shell/page_helpers.h"
#include "soui/controls.h"
#include "uikit/controls/combobox_ex.h"
#include "uikit/controls/header_ctrl.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/dialogs/error_result.h"
#include "uikit/dialogs/tip_h.h"
#include "uikit/file_picker.h"
#include "uikit/modal_stack.h"
#include "uikit/page_controls.h"
#include "uikit/tip_china.h"
#include "uikit/tooltip.h"
#include "win32/format.h"
#include "win32/window.h"

using namespace SOUI;

namespace {

// Null-tolerant wrappers: a name the layout lacks yields nullptr from FindChildByName, and the
// call then does nothing.
void SetVisible(SWindow* w, bool visible) {
  if (w) w->SetVisible(visible, true);
}
void Enable(SWindow* w, bool enable) {
  if (w) w->EnableWindow(enable, true);
}
void SetAttr(SWindow* w, const wchar_t* name, const std::wstring& value) {
  if (w) w->SetAttribute(name, value.c_str());
}

// Implements IVgDialogs with toolkit dialogs and shell helpers; each modal dialog's DoModal result
// is returned as an int.
class UikitDialogs : public IVgDialogs {
 public:
  int TipBox(HWND owner, const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
             const std::wstring& second) override {
    SDlgTipChina box(title.c_str(), first.c_str(), second.c_str());
    for (const std::wstring& l : lines) box.AddText(l.c_str());
    // A null owner falls back to the top of the modal stack, so the tip box is always owned by
    // some window.
    return static_cast<int>(box.DoModal(owner ? owner : CModalDlgStack::GetOwnerWnd()));
  }
  int ErrorResult(int kind, const std::wstring& message, const LoadFailureMap& reasons) override {
    SDlgErrorResult dlg(kind, message.c_str(), reasons, L"", VgTr(L"提示").c_str());
    return static_cast<int>(dlg.DoModal(CModalDlgStack::GetOwnerWnd()));
  }
  int ExportSuccess() override {
    SDlgTipH tip(14, L"", L"", VgTr(L"导出成功").c_str(), VgTr(L"确认").c_str(), VgTr(L"取消").c_str());
    return static_cast<int>(tip.DoModal(CModalDlgStack::GetOwnerWnd()));
  }
  std::vector<std::wstring> PickFiles(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& f) override {
    return PickFilesOfTypes(owner, f);
  }
  std::vector<std::wstring> PickFolders(HWND owner, bool multiple, const std::wstring& start) override {
    return PickInputOrOutputFolders(owner, multiple, start);
  }
  void ShowFileInFolder(HWND owner, const std::wstring& path) override { ShowFileInExplorer(owner, path.c_str()); }
  void OpenFolder(HWND owner, const std::wstring& folder) override { ::OpenOutputFolder(owner, folder.c_str()); }
  int EditVideoRow(CPInfoItem* row) override {
    SDlgVideoCompressSetting dlg(row);
    return static_cast<int>(dlg.DoModal(CModalDlgStack::GetOwnerWnd()));
  }
};

}  // namespace

// The constructor of CPCompressPart installs this into the core through SetDialogs.
std::unique_ptr<IVgDialogs> MakeUikitVgDialogs() { return std::make_unique<UikitDialogs>(); }

// ---- The list -----------------------------------------------------------------------------

int CPCompressAdapter::getCount() { return static_cast<int>(core_->rows.Count()); }

SStringW CPCompressAdapter::GetColumnName(int iCol) const { return ::GetColumnName(iCol).c_str(); }

// Panels are recycled across list positions, so the buttons are subscribed only when a panel's
// children are first created. Everything below is redrawn on every call.
void CPCompressAdapter::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
  if (pItem == nullptr) return;
  if (pItem->GetChildrenCount() == 0) {
    pItem->CreateChildren(xmlTemplate);
    // Subscribed once per panel: the handlers read the row index from the panel's user data.
    static const wchar_t* const kButtons[] = {L"btn_lvstart", L"btn_lvremove", L"btn_lvopenfiledir", L"btn_lvsetting"};
    for (int i = 0; i < 4; ++i)
      if (SWindow* b = pItem->FindChildByName(kButtons[i]))
        b->GetEventSet()->SubscribeEvent(EVT_CMD, [this, i](EventArgs* e) { return OnButton(e, i); });
  }
  // The index is stamped into each button's user data on every call because a reused panel may now
  // show another position; OnButton reads it back. When At yields no row, the panel keeps what it
  // showed before.
  const auto row = core_->rows.At(static_cast<std::size_t>(position));
  if (!row) return;
  for (const wchar_t* b : {L"btn_lvstart", L"btn_lvremove", L"btn_lvopenfiledir", L"btn_lvsetting"})
    if (SWindow* w = pItem->FindChildByName(b)) w->SetUserData(static_cast<ULONG_PTR>(position));
  SWindow* name = pItem->FindChildByName(L"name");
  if (name && tooltip && tooltipManager) tooltipManager->SetToolTip(name, tooltip);
  if (name) {
    name->SetToolTipText(row->path.c_str());
    name->SetWindowText(row->fileName.c_str());
  }
  SetText(pItem->FindChildByName(L"size"), row->sizeText);
  // The whole look of the row is computed by MakeVgRowLook from the row's state; this method only
  // copies those values into the controls.
  const CPRowLook l = MakeVgRowLook(*row);
  SetText(pItem->FindChildByName(L"ratio"), l.ratio);
  SetText(pItem->FindChildByName(L"time"), l.time);
  SetText(pItem->FindChildByName(L"compresssize"), l.compressSize);
  // An empty estimate leaves the control's previous text in place instead of clearing it.
  if (!l.estimatedSize.empty()) SetText(pItem->FindChildByName(L"estimatedsize"), l.estimatedSize);
  if (SWindow* status = pItem->FindChildByName(L"winStatus")) {
    status->SetToolTipText(l.statusTip.c_str());
    status->SetAttribute(L"cursor", l.statusCursor.c_str());
  }
  if (SWindow* icon = pItem->FindChildByName(L"icon_status")) {
    icon->SetAttribute(L"skin", l.iconSkin.c_str());
    icon->SetAttribute(L"size", L"-1,-1");
    icon->SetVisible(l.iconVisible, false);
  }
  SetAttr(pItem->FindChildByName(L"win_state"), L"extend_top", l.stateExtendTop);
  if (SWindow* text = pItem->FindChildByName(L"item_txt_status")) {
    text->SetWindowText(l.statusText.c_str());
    text->SetAttribute(L"extend_left", l.statusExtendLeft.c_str());
    text->SetAttribute(L"class", l.statusClass.c_str());
  }
  if (SWindow* line = pItem->FindChildByName(L"win_progress")) {
    line->SetVisible(l.progressVisible, false);
    line->SetAttribute(L"extend_top", l.progressExtendTop.c_str());
  }
  if (auto* bar = pItem->FindChildByName2<SProgress>(L"progress")) {
    bar->SetAttribute(L"posSkin", l.progressPosSkin.c_str());
    bar->SetValue(l.percent);
  }
  Enable(pItem->FindChildByName(L"btn_lvremove"), l.removeEnabled);
  Enable(pItem->FindChildByName(L"btn_lvopenfiledir"), l.openFolderEnabled);
  Enable(pItem->FindChildByName(L"btn_lvsetting"), l.settingsEnabled);
  if (SWindow* start = pItem->FindChildByName(L"btn_lvstart")) {
    start->SetAttribute(L"skin", l.startSkin.c_str());
    start->SetToolTipText(VgTr(l.startTip.c_str()).c_str());
    // The start button is always enabled; what a click does is decided by the core's OnRowStart
    // from the row's state.
    start->EnableWindow(true, true);
  }
}

// which is the button's position in kButtons: 0 start, 1 remove, 2 open folder, and anything else
// settings. After the core acts, notifyDataSetChanged redraws the panels so changed states show at
// once.
bool CPCompressAdapter::OnButton(EventArgs* e, int which) {
  const std::size_t index = static_cast<std::size_t>(e->Sender()->GetUserData());
  switch (which) {
    case 0: core_->OnRowStart(index); break;
    case 1: core_->OnRowRemove(index); break;
    case 2: core_->OnRowOpenFolder(index); break;
    default: core_->OnRowSettings(index); break;
  }
  notifyDataSetChanged();
  return true;
}

// ---- The per-file settings dialog ---------------------------------------------------------

SDlgVideoCompressSetting::SDlgVideoCompressSetting(CPInfoItem* row)
    : SDlgBase(L"LAYOUT:dlg_video_compress_setting"), item(row) {
  // The dialog works on copies of the row's mode and bit rate; the row itself is written only by
  // Apply.
  mode = row->compressMode.load();
  bitrate = row->targetVideoBitrate.load();
  recommendedBitrate = CVVideoSettingMath::Recommended(row->width, row->height, row->videoKbps);
}

// Returns nullptr before the root exists or when the layout lacks the name.
SWindow* SDlgVideoCompressSetting::W(const wchar_t* name) { return GetRoot() ? GetRoot()->FindChildByName(name) : nullptr; }

// Grows the window to the layout size scaled by the DPI percentage, rounded to the nearest pixel,
// but never shrinks it. For example, 331 at scale 125 gives 413.75 + 0.5, which becomes 414. The
// window is then re-centred on its parent.
void SDlgVideoCompressSetting::FitToSize() {
  const int scale = GetScale();
  const int w = static_cast<int>(layoutWidth * scale / 100.0 + 0.5);
  const int h = static_cast<int>(layoutHeight * scale / 100.0 + 0.5);
  CRect rc = GetWindowRect();
  if (rc.Width() < w || rc.Height() < h)
    ::SetWindowPos(m_hWnd, nullptr, rc.left, rc.top, std::max(rc.Width(), w), std::max(rc.Height(), h), SWP_NOZORDER | SWP_NOMOVE);
  CenterWindow(::GetParent(m_hWnd));
}

BOOL SDlgVideoCompressSetting::ProcessWindowMessage(HWND hWnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result, DWORD id) {
  // The base handler runs first so the root and its children exist before FitToSize and Initialise
  // look them up.
  if (id == 0 && msg == WM_INITDIALOG) {
    SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
    FitToSize();
    Initialise();
    result = 1;
    return TRUE;
  }
  // After a DPI change the base rescales, then the minimum size is enforced again.
  if (id == 0 && msg == WM_DPICHANGED) {
    const BOOL r = SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
    FitToSize();
    return r;
  }
  return SDlgBase::ProcessWindowMessage(hWnd, msg, wp, lp, result, id);
}

// The slider holds the percent minus 10, so a row at 70 puts the thumb at 60. The edit shows
// kbit/s, so 2,000,000 bit/s reads 2000. A mode other than 0 or 2 checks the balanced radio.
// initialized is set last, so edit notifications raised during setup are ignored.
void SDlgVideoCompressSetting::Initialise() {
  slider = GetRoot() ? GetRoot()->FindChildByName2<SSliderBar>(L"video_slider") : nullptr;
  SetText(W(L"suggest_bitrate"), std::to_wstring(recommendedBitrate / 1000));
  if (slider) slider->SetValue(item->compressPercent.load() - 10);
  SetText(W(L"edit_bitrate"), std::to_wstring(bitrate / 1000));
  ShowEstimate();
  const wchar_t* radio = mode == 0 ? L"rdoVideoQuick" : mode == 2 ? L"rdoVideoQuality" : L"rdoVideoBlance";
  if (SWindow* r = W(radio)) r->SetCheck(true);
  if (GetRoot()) SubscribeEditEvents(GetRoot());
  UpdateSliderTip();
  initialized = true;
}

void SDlgVideoCompressSetting::ShowEstimate() {
  const double bytes = static_cast<double>(bitrate + item->targetAudioBitrate.load()) * item->duration * 0.125;
  SetText(W(L"txt_estimatedsize"), FormatFileSize(bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0).c_str());
}

// Slider value v is shown as v + 10 percent, so 60 shows "70%".
void SDlgVideoCompressSetting::UpdateSliderTip() {
  const int v = slider ? slider->GetValue() : 0;
  SetAttr(W(L"video_slider_tooltip_img"), L"pos", win32::StringFormatW(L"%d,0", CVVideoSettingMath::TipX(v)));
  SetText(W(L"video_slider_tooltip_text"), win32::StringFormatW(L"%d%%", v + 10));
}

// The bit rate follows the slider through BitrateForSlider against the source's rate, and the edit
// is rewritten in kbit/s to match.
void SDlgVideoCompressSetting::OnSliderMoved(int p) {
  bitrate = CVVideoSettingMath::BitrateForSlider(p, item->videoKbps);
  ShowEstimate();
  SetText(W(L"edit_bitrate"), std::to_wstring(bitrate / 1000));
  UpdateSliderTip();
}

void SDlgVideoCompressSetting::OnBitrateEdited(int code) {
  // Only notification codes 512 and 768 act, and only after Initialise has finished.
  if (!initialized || (code != 512 && code != 768)) return;
  SWindow* edit = W(L"edit_bitrate");
  if (edit == nullptr) return;
  // The text is read as kbit/s. A non-number parses as 0, which blanks the estimate and leaves
  // bitrate unchanged.
  const long long b = std::wcstoll(edit->GetWindowText().c_str(), nullptr, 10);
  if (b <= 0) {
    SetText(W(L"txt_estimatedsize"), L"-- B");
    UpdateSliderTip();
    return;
  }
  // Only code 512, the code Apply passes, caps the entry. When the source rate is known and the
  // typed value is above it, the edit is reset to the source's kbit/s and bitrate is left as it
  // was. For example, a source at 3000 with 5000 typed shows 3000.
  if (code == 512 && b * 1000 > item->videoKbps * 1000 && item->videoKbps > 0) {
    edit->SetWindowText(std::to_wstring(item->videoKbps).c_str());
    return;
  }
  // bitrate is stored in bit/s, and the slider is moved to the position that rate maps to.
  bitrate = b * 1000;
  ShowEstimate();
  if (slider) slider->SetValue(CVVideoSettingMath::SliderForBitrate(bitrate, item->videoKbps));
  UpdateSliderTip();
}

// Copies the recommended rate into bitrate and the edit; the slider is not moved here.
void SDlgVideoCompressSetting::TakeRecommendation() {
  bitrate = recommendedBitrate;
  ShowEstimate();
  SetText(W(L"edit_bitrate"), std::to_wstring(bitrate / 1000));
}

void SDlgVideoCompressSetting::Apply() {
  // missionState 1 (queued or running) refuses the change. The dialog then closes with 8, as the
  // close button does, and the row is untouched.
  const int state = item->missionState.load();
  if (state != 0 && state != 2) {
    SDlgTipChina box(VgTr(L"提示").c_str(), VgTr(L"确认").c_str(), L"");
    box.AddText(VgTr(L"正在执行转换操作中！").c_str());
    box.AddText(VgTr(L"请在转换完成后再执行此操作。").c_str());
    box.DoModal(CModalDlgStack::GetOwnerWnd());
    EndDialog(8);
    return;
  }
  SWindow* edit = W(L"edit_bitrate");
  // The button does not always take the focus from the edit here, so the rule that runs when the
  // focus leaves it (a rate above the source's is cut back) runs now; it changes nothing twice.
  OnBitrateEdited(512);
  const long long typed = edit ? std::wcstoll(edit->GetWindowText().c_str(), nullptr, 10) : 0;
  // Only a positive typed value commits. Mode, bit rate and percent (slider + 10, or 70 without a
  // slider) are written into the row's atomics, and the dialog ends with 1.
  if (typed > 0) {
    item->compressMode = mode;
    item->targetVideoBitrate = bitrate;
    item->compressPercent = (slider ? slider->GetValue() : 60) + 10;
    EndDialog(1);
    return;
  }
  // On a bad value the dialog stays open with the focus back in the edit.
  SDlgTipChina box(VgTr(L"错误").c_str(), VgTr(L"确认").c_str(), L"");
  box.AddText(VgTr(L"比特率参数异常，请重新输入！").c_str());
  box.DoModal(CModalDlgStack::GetOwnerWnd());
  if (edit) edit->SetFocus();
}

// Routes the dialog's events. Radio clicks record the mode and still reach the base handler so its
// check state updates. Slider moves and edit notifications go to their own handlers.
bool SDlgVideoCompressSetting::_HandleEvent(EventArgs* evt) {
  const int id = evt->GetID();
  if (id == EVT_CMD) {
    if (evt->nameFrom == L"btn_close") {
      EndDialog(8);
      return true;
    }
    if (evt->nameFrom == L"btn_compress") {
      Apply();
      return true;
    }
    if (evt->nameFrom == L"link_apply") {
      TakeRecommendation();
      return true;
    }
    if (evt->nameFrom == L"rdoVideoQuick" || evt->nameFrom == L"rdoVideoBlance" || evt->nameFrom == L"rdoVideoQuality") {
      mode = evt->nameFrom == L"rdoVideoQuick" ? 0 : evt->nameFrom == L"rdoVideoQuality" ? 2 : 1;
      return SDlgBase::_HandleEvent(evt);
    }
  }
  if (id == EVT_SLIDER_POS && evt->nameFrom == L"video_slider") {
    OnSliderMoved(static_cast<EventSliderPos*>(evt)->nPos);
    return true;
  }
  if (id == EVT_RE_NOTIFY && evt->nameFrom == L"edit_bitrate") {
    OnBitrateEdited(static_cast<int>(static_cast<EventRENotify*>(evt)->iNotify));
    return true;
  }
  return SDlgBase::_HandleEvent(evt);
}

// ---- The shared page view -----------------------------------------------------------------

template <typename Core>
CPCompressPart<Core>::CPCompressPart(SHostWnd* host, SCtrlPart* part, const wchar_t* list, const wchar_t* header,
                                     const wchar_t* panel, const wchar_t* dropArea)
    : Core(host ? host->m_hWnd : nullptr), ISCtrlPartHandler(host, part), adapter(this), header_(header), panel_(panel) {
  // Each page owns its dialogs and hands prompts to its controller; without prompts the
  // output-folder check refuses a start.
  this->SetDialogs(MakeUikitVgDialogs());
  // This static local is created once per Core instantiation, so both pages' controllers point at
  // instances that live until the program exits.
  static SUIShareCustom sharePrompts;
  this->controller.prompts = &sharePrompts;
  // The settings panel starts disabled; ShowListOrDrop enables it once rows exist.
  Enable(W(panel_), false);
  UpdateHeaderCount();
  totalProgress_ = this->template FindChildByName2<SProgress>(L"proTotalProgress");
  totalStatus_ = W(L"txtTotalStatus");
  outDir_ = this->template FindChildByName2<SComboBoxEx>(L"cbx_outdir");
  // One hidden tooltip window serves the row names and the help buttons through the host's tooltip
  // manager.
  tooltip_ = new STooltip();
  if (tooltip_->CreateTipWindow()) {
    tooltip_->SendMessage(WM_INITDIALOG, 0, 0);
    tooltip_->Hide();
  }
  adapter.tooltip = tooltip_;
  if (auto* base = dynamic_cast<SDlgBaseWnd*>(host)) adapter.tooltipManager = base->GetMgrTooltip();
  list_ = this->template FindChildByName2<SMCListViewEx>(list);
  if (list_) list_->SetAdapter(&adapter);
  // Files dropped anywhere under the drop area reach this page. Release drops the creating
  // reference after registration.
  if (SWindow* drop = W(dropArea)) {
    auto* target = new CDropTarget(this);
    RegisterDropTargetTree(drop, target);
    target->Release();
  }
}

template <typename Core>
CPCompressPart<Core>::~CPCompressPart() {
  // Missions are stopped and awaited first. The list is then detached from the adapter, which
  // points back into this object, before the tooltip is disposed.
  this->StopAndWait();
  if (list_) list_->SetAdapter(nullptr);
  STipWndBase::Dispose(tooltip_);
}

template <typename Core>
void CPCompressPart<Core>::ShowListOrDrop() {
  // The drop button shows only on an empty list, and the settings panel is enabled only while rows
  // exist.
  const bool rows = this->rows.Count() > 0;
  SetVisible(W(L"btnDropfile"), !rows);
  Enable(W(panel_), rows);
}

template <typename Core>
void CPCompressPart<Core>::InitCommon() {
  if (totalProgress_) totalProgress_->SetValue(0);
  SetText(totalStatus_, L"无转换任务");
  // The three output choices are inserted only once. Item 0's text is replaced by ShowOutputDir
  // with the actual folder.
  if (outDir_ && outDir_->GetCount() == 0) {
    outDir_->InsertItem(-1, L"软件路径", -1, 0);
    outDir_->InsertItem(-1, L"与源文件目录相同", -1, 1);
    outDir_->InsertItem(-1, L"自定义目录", -1, 2);
  }
  // outputType 0, the source's own folder, selects item 1 ("same as source"); any other type
  // selects item 0.
  const int choice = this->outputType == 0 ? 1 : 0;
  if (outDir_) outDir_->SetCurSel(choice);
  this->outputDirChoice = choice;
  // The box shows the saved folder from the first display on, never an empty item.
  ShowOutputDir();
}

// This runs once per page, since OnInitDialog returns before it on later shows, so no handler is
// subscribed twice.
template <typename Core>
void CPCompressPart<Core>::SubscribeCommon() {
  auto on = [this](const wchar_t* name, int event, EventHandler h) {
    if (SWindow* w = W(name)) w->GetEventSet()->SubscribeEvent(event, std::move(h));
  };
  on(L"btnDropfile", EVT_CMD, [this](EventArgs*) { this->OnAddFiles(); return true; });
  on(L"btn_add", EVT_CMD, [this](EventArgs*) { this->OnAddFiles(); return true; });
  on(L"btn_addFolder", EVT_CMD, [this](EventArgs*) { this->OnAddFolders(); return true; });
  on(L"btn_empty", EVT_CMD, [this](EventArgs*) { this->OnEmpty(); return true; });
  on(L"btn_opendir", EVT_CMD, [this](EventArgs*) { this->OpenOutputDir(); return true; });
  // The click acts as what the button read at its press: the batch may end before the release.
  SubscribePress(W(L"btn_convert"), [this] { this->startButton.Pressed(); });
  on(L"btn_convert", EVT_CMD, [this](EventArgs* e) {
    if (SWindow* b = e->Sender(); b && b->IsFocused()) b->KillFocus();
    this->OnConvertClick();
    return true;
  });
  // The new index is handed on while the selection is still changing, so OnOutputChoice can act on
  // the choice before the box shows it.
  on(L"cbx_outdir", EVT_CB_SELCHANGING_EX, [this](EventArgs* e) {
    this->OnOutputChoice(static_cast<EventCBSelChanging*>(e)->nNewSel);
    return true;
  });
}

template <typename Core>
LRESULT CPCompressPart<Core>::OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) {
  // Messages that HandlePageMessage does not take are marked unhandled so the host handles them.
  if (this->HandlePageMessage(msg, wp, lp)) SetMsgHandled(TRUE);
  else SetMsgHandled(FALSE);
  return 0;
}

template <typename Core>
void CPCompressPart<Core>::OnTimer(UINT_PTR id) {
  // Only the progress timer is handled; any other id passes on.
  if (id == kVgProgressTimer) {
    this->OnProgressTimer();
    SetMsgHandled(TRUE);
    return;
  }
  SetMsgHandled(FALSE);
}

template <typename Core>
void CPCompressPart<Core>::OnDragEnter(IDataObject*, DWORD, POINTL) {
  SWindow* drop = W(L"btnDropfile");
  // Hover is shown only while the drop button is visible, which means the list is empty. Leaving
  // always clears it.
  if (drop && drop->IsVisible()) drop->ModifyState(WndState_Hover, 0, true);
}

template <typename Core>
void CPCompressPart<Core>::OnDragLeave() {
  if (SWindow* drop = W(L"btnDropfile")) drop->ModifyState(0, WndState_Hover, true);
}

template <typename Core>
void CPCompressPart<Core>::SetConvertButtonText(const std::wstring& text) {
  SetText(W(L"btn_convert"), text);
}

template <typename Core>
void CPCompressPart<Core>::ShowOutputDir() {
  if (outDir_ == nullptr) return;
  // Deleting and reinserting item 0 disturbs the selection, so it is saved first and restored
  // after.
  const int s = outDir_->GetCurSel();
  const std::wstring text = this->OutputDisplayPath();
  if (outDir_->GetCount() > 0) outDir_->DeleteString(0);
  SStringW shown = MakeEllipsisText(text.c_str(), outDir_);
  // If the ellipsis yields nothing, the full path is shown.
  if (shown.IsEmpty()) shown = text.c_str();
  outDir_->InsertItem(0, shown, -1, 0);
  outDir_->SetCurSel(s);
  // Choice 1 has no single folder to open, so the open button is disabled and the tip is cleared.
  // The other choices show the full path as the tip.
  if (s == 1) {
    Enable(W(L"btn_opendir"), false);
    outDir_->SetAttribute(L"tip", L"");
  } else {
    Enable(W(L"btn_opendir"), true);
    outDir_->SetAttribute(L"tip", text.c_str());
  }
}

template <typename Core>
void CPCompressPart<Core>::UpdateHeaderCount() {
  // The named header is preferred; the list's own header is the fallback.
  auto* header = this->template FindChildByName2<SHeaderCtrl>(header_);
  if (header == nullptr && list_ != nullptr) header = list_->GetHeaderCtrl();
  if (header == nullptr) return;
  header->SetItemText(0, VgTr(FormatHeaderCountText(static_cast<int>(this->rows.Count())).c_str()).c_str());
}

template <typename Core>
void CPCompressPart<Core>::ShowBatchProgress(const CPBatchProgress& p) {
  if (totalProgress_) totalProgress_->SetValue(p.percent);
  SetText(totalStatus_, p.text);
}

template <typename Core>
void CPCompressPart<Core>::SelectOutputChoice(int index) {
  if (outDir_) outDir_->SetCurSel(index);
  this->outputDirChoice = index;
}

// The template is defined in this file, so both page cores are instantiated here.
template class CPCompressPart<CGGifPageCore>;
template class CPCompressPart<CVVideoPageCore>;

// ---- GIF page -----------------------------------------------------------------------------

CGGifCompressPart::CGGifCompressPart(SHostWnd* host, SCtrlPart* part)
    : CPCompressPart(host, part, L"lv_gif", L"lv_gif_header", L"winGifRight", L"win_gif_dropall") {}

CGGifCompressPart::~CGGifCompressPart() = default;

void CGGifCompressPart::UpdateListViews() {
  // The core's pending list refresh is taken before the drop-area and header state are recomputed
  // from the row count.
  TakeListRefresh();
  ShowListOrDrop();
  UpdateHeaderCount();
  ShowNewRows();
}

// This runs on every show of the page. The part above the initialised check refreshes each time;
// the controls below are filled and subscribed only on the first show.
void CGGifCompressPart::OnInitDialog() {
  ShowListOrDrop();
  InitCommon();
  UpdateHeaderCount();
  // Rows loaded before the page was first shown: no tick lists them at rest.
  ShowNewRows();
  collector.Clear();
  if (initialised) {
    NotifyListChanged();
    ShowOutputDir();
    return;
  }
  auto* level = FindChildByName2<SComboBoxEx>(L"cbx_compresslevel");
  // Item index i matches compresslevel i, so settings.compresslevel selects the item directly.
  if (level && level->GetCount() == 0) {
    level->InsertItem(-1, VgTr(L"高").c_str(), -1, 0);
    level->InsertItem(-1, VgTr(L"中").c_str(), -1, 1);
    level->InsertItem(-1, VgTr(L"低").c_str(), -1, 2);
    level->InsertItem(-1, VgTr(L"保持原色").c_str(), -1, 3);
  }
  SubscribeCommon();
  auto on = [this](const wchar_t* name, int event, EventHandler h) {
    if (SWindow* w = W(name)) w->GetEventSet()->SubscribeEvent(event, std::move(h));
  };
  on(L"edit_wantpixel", EVT_RE_NOTIFY, [this](EventArgs* e) {
    // Only EN_CHANGE is handled; other notifications return false and reach the base handler.
    if (static_cast<EventRENotify*>(e)->iNotify != EN_CHANGE) return false;
    OnPixelEdit(e);
    return true;
  });
  on(L"cbx_compresslevel", EVT_CB_SELCHANGE, [this](EventArgs* e) {
    if (ValidateComboSelChange(e)) SetCompressLevel(static_cast<SComboBox*>(e->Sender())->GetCurSel());
    return true;
  });
  SetText(W(L"edit_wantpixel"), std::to_wstring(gif.settings.pixratio));
  if (level) level->SetCurSel(gif.settings.compresslevel);
  // The button state is read back from the edit: up is enabled below 100 and down at 1 or more.
  // For example, 100 enables only down.
  const int v = static_cast<int>(std::wcstol(W(L"edit_wantpixel") ? W(L"edit_wantpixel")->GetWindowText().c_str() : L"0", nullptr, 10));
  Enable(W(L"btn_wantpixel_up"), v < 1 || v < 100);
  Enable(W(L"btn_wantpixel_down"), v >= 1);
  on(L"btn_wantpixel_up", EVT_CMD, [this](EventArgs*) { StepPixel(1); return true; });
  on(L"btn_wantpixel_down", EVT_CMD, [this](EventArgs*) { StepPixel(-1); return true; });
  if (SWindow* help = W(L"btn_help_pixel")) {
    if (tooltip_ && adapter.tooltipManager) adapter.tooltipManager->SetToolTip(help, tooltip_);
    help->SetToolTipText(VgTr(L"范围：1～100,宽高比数值越低,压缩的GIF文件越小").c_str());
  }
  initialised = true;
}

void CGGifCompressPart::OnPixelEdit(EventArgs* e) {
  SWindow* edit = e->Sender();
  // PixelRatioRule decides the stored value and both buttons' states.
  const PixelValue v = PixelRatioRule(edit->GetWindowText().c_str());
  Enable(W(L"btn_wantpixel_up"), v.upEnabled);
  Enable(W(L"btn_wantpixel_down"), v.downEnabled);
  // A rewrite puts the corrected number in the edit and sends End so the caret stays after the
  // text.
  if (v.rewrite) {
    edit->SetWindowText(std::to_wstring(v.stored).c_str());
    edit->SSendMessage(WM_KEYDOWN, VK_END, 0);
  }
  SetPixelRatio(v.stored);
}

void CGGifCompressPart::StepPixel(int step) {
  SWindow* edit = W(L"edit_wantpixel");
  if (edit == nullptr) return;
  // A non-number counts as 0, so Up on an empty edit writes 1.
  const long v = std::wcstol(edit->GetWindowText().c_str(), nullptr, 10) + step;
  edit->SetWindowText(std::to_wstring(v).c_str());
}

// ---- Video page ---------------------------------------------------------------------------

CVVideoCompressPart::CVVideoCompressPart(SHostWnd* host, SCtrlPart* part)
    : CPCompressPart(host, part, L"lv_video", L"lv_video_header", L"winVideoRight", L"winVideoDropall") {}

CVVideoCompressPart::~CVVideoCompressPart() = default;

// This applies the same slider-to-label rule as the settings dialog, with the label's x position
// taken from SliderTipX.
void CVVideoCompressPart::UpdateSliderTip() {
  const int v = slider ? slider->GetValue() : 0;
  SetAttr(W(L"video_slider_tooltip_img"), L"pos", win32::StringFormatW(L"%d,0", SliderTipX(v)));
  SetText(W(L"video_slider_tooltip_text"), win32::StringFormatW(L"%d%%", v + 10));
}

void CVVideoCompressPart::UpdateListViews() {
  TakeListRefresh();
  const bool rows = this->rows.Count() > 0;
  SetVisible(W(L"btnDropfile"), !rows);
  Enable(W(L"winVideoRight"), rows);
  // With rows, the thumb shows compresspercent minus 10 on the enabled skin; with none, it sits at
  // 0 on the disabled skin.
  if (slider) {
    slider->SetAttribute(L"bkgndSkin", rows ? L"img_compressset" : L"img_CompressSet_disable");
    slider->SetValue(rows ? video.settings.compresspercent - 10 : 0);
  }
  SetVisible(W(L"video_slider_tooltip_img"), rows);
  UpdateHeaderCount();
  ShowNewRows();
  // The label follows the thumb from the first paint on.
  UpdateSliderTip();
}

void CVVideoCompressPart::OnInitDialog() {
  // The slider is looked up before UpdateListViews, which reads it.
  slider = FindChildByName2<SSliderBar>(L"video_slider");
  InitCommon();
  UpdateListViews();
  if (initialised) {
    NotifyListChanged();
    ShowOutputDir();
    return;
  }
  SubscribeCommon();
  auto on = [this](const wchar_t* name, int event, EventHandler h) {
    if (SWindow* w = W(name)) w->GetEventSet()->SubscribeEvent(event, std::move(h));
  };
  // The toolkit's slider reports no release of the button: every move of the thumb commits.
  on(L"video_slider", EVT_SLIDER_POS, [this](EventArgs* e) {
    UpdateSliderTip();
    // The ratio is committed only while the list has rows, although the label always follows the
    // thumb.
    if (rows.Count() > 0) CommitRatio(static_cast<EventSliderPos*>(e)->nPos);
    return true;
  });
  // Each radio maps to mode 0 (quick), 2 (quality) or 1 (balanced). Returning false lets the
  // toolkit still update the check state.
  for (const wchar_t* r : {L"rdoVideoQuick", L"rdoVideoBlance", L"rdoVideoQuality"})
    on(r, EVT_CMD, [this, r](EventArgs*) {
      ChooseMode(std::wstring(r) == L"rdoVideoQuick" ? 0 : std::wstring(r) == L"rdoVideoQuality" ? 2 : 1);
      return false;
    });
  for (const wchar_t* r : {L"rdoSourceFormat", L"rdoMP4"})
    on(r, EVT_CMD, [this, r](EventArgs*) {
      // Choosing source format selects output format 2; MP4 selects 0.
      ChooseFormat(std::wstring(r) == L"rdoSourceFormat" ? 2 : 0);
      return false;
    });
  if (slider) slider->SetValue(video.settings.compresspercent);
  if (SWindow* help = W(L"btn_title_help_pixel")) {
    if (tooltip_ && adapter.tooltipManager) adapter.tooltipManager->SetToolTip(help, tooltip_);
    help->SetToolTipText(VgTr(L"部分格式暂不支持源格式导出，将默认导出为MP4格式").c_str());
  }
  const int level = video.settings.compresslevel;
  if (SWindow* r = W(level == 0 ? L"rdoVideoQuick" : level == 2 ? L"rdoVideoQuality" : L"rdoVideoBlance")) r->SetCheck(true);
  // Any nonzero OutputFormat checks the source-format radio.
  if (SWindow* r = W(video.settings.OutputFormat != 0 ? L"rdoSourceFormat" : L"rdoMP4")) r->SetCheck(true);
  // Run again after setup so the slider, its label and the drop area reflect the loaded settings.
  UpdateListViews();
  initialised = true;
}
