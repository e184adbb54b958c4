/*
 * Shows the audio module on the UI kit: the list adapter builds each row of "lv_convert" from the
 * business object's store, and the page controller wires the page's buttons, combos, radios and
 * drop area to the page core and the business object. The business object draws through the view
 * calls implemented here, such as row and list redraws, option display and start button text.
 * OnInitDialog runs on each showing of the page and refreshes the combos and output folder each
 * time, but subscribes handlers, registers the drop target and hands the host window to the
 * business object and manager only on its first run. Row redraws are rationed: NotifyListChanged
 * records the row count it announced, and ShowRowCount redraws the whole list only when the
 * store's count differs from it, while a running load defers that to the progress timer.
 */
#include "modules/audio/page/audio_page.h"

#include <cwchar>

#include "foundation/global_setting.h"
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


// The UI kit's message boxes and reports; files and folders through the shared pickers.
class AudioDialogs : public IImgDialogs {
public:
    // Message boxes, error reports and folder opening forward to the kit's dialog object; the two
    // pickers below bypass it and call the shared picker functions.
    AudioDialogs() : boxes_(MakeUikitImgDialogs()) {}
    int TipBox(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
               const std::wstring& second) override {
        return boxes_->TipBox(title, lines, first, second);
    }
    int ErrorResult(int kind, const std::wstring& message, const std::map<std::wstring, std::vector<std::wstring>>& reasons,
                    const std::wstring& secondText, const std::wstring& caption) override {
        return boxes_->ErrorResult(kind, message, reasons, secondText, caption);
    }
    int ExportSuccess() override { return boxes_->ExportSuccess(); }
    std::vector<std::wstring> PickFiles(HWND owner, const std::vector<std::pair<std::wstring, std::wstring>>& f) override {
        return PickFilesOfTypes(owner, f);
    }
    std::vector<std::wstring> PickFolders(HWND owner, bool multiple, const std::wstring& start) override {
        return PickInputOrOutputFolders(owner, multiple, start);
    }
    void ShowFileInFolder(HWND owner, const std::wstring& path) override { boxes_->ShowFileInFolder(owner, path); }
    void OpenFolder(HWND owner, const std::wstring& folder) override { boxes_->OpenFolder(owner, folder); }

private:
    std::unique_ptr<IImgDialogs> boxes_;
};

}  // namespace

// The controller hands the result to SetDialogs, which takes ownership through its unique_ptr
// parameter.
std::unique_ptr<IImgDialogs> MakeAudioDialogs() { return std::make_unique<AudioDialogs>(); }

// ---- The list ----------------------------------------------------------------------------------

void CAdapterFileList::getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) {
    if (pItem == nullptr) return;
    BuildRowPanelOnce(pItem, xmlTemplate, L"btn_pause", L"btn_remove", L"btn_lvopenfiledir", this);
    // The row is drawn from a copy of its store entry; with no store attached, a default item is
    // shown instead.
    const CaAudioItem row = store ? store->At(size_t(position)) : CaAudioItem();
    const CiRowLook look = MakeAudioRowLook(row);
    if (SWindow* name = pItem->FindChildByName(L"txt_item_fileName")) {
        // The name cell gets the page tooltip only when the host supplied a tooltip manager, which
        // the constructor sets only for an SDlgBaseWnd host.
        if (tooltip && tooltipManager) tooltipManager->SetToolTip(name, tooltip);
        name->SetWindowText(look.name.c_str());
        name->SetToolTipText(look.nameTip.c_str());
    }
    // Size, duration and result cells carry the same text as tooltip, so a value clipped by the
    // column can still be read; the duration cell takes the look's dimensionText.
    for (const auto& [cell, text] : {std::pair{L"txt_item_size", look.sizeText}, {L"txt_item_duration", look.dimensionText},
                                     {L"txt_item_result", look.resultSizeText}})
        if (SWindow* w = pItem->FindChildByName(cell)) {
            w->SetWindowText(text.c_str());
            w->SetToolTipText(text.c_str());
        }
    ApplyRowLookToPanel(pItem, look, {L"btn_pause", L"btn_lvopenfiledir", L"btn_remove", L"win_audio_state",
                                      L"win_transformProgress", L"transformProgress"},
                        position);
}

bool CAdapterFileList::OnStartClick(EventArgs* e) {
    // An adapter with no store or listener reports the click as unhandled.
    if (store == nullptr || listener == nullptr) return false;
    const size_t index = e->Sender()->GetUserData();
    // The row index comes from the sender's user data; an index at or past the count, as for a row
    // removed since its panel was drawn, is ignored but the click still counts as handled.
    if (index < store->Count()) {
        const CaAudioItem row = store->At(index);
        // The listener returns the row's new button state, which is stored at that index before
        // only that row is redrawn.
        store->SetButtonStateAt(index, listener->OnItemStart(int(index), row.key, row.buttonState));
        NotifyItemChanged(int(index));
    }
    return true;
}

// ---- The page ----------------------------------------------------------------------------------

SPartModuleAudioController::SPartModuleAudioController(SHostWnd* host, SCtrlPart* part, CaBllMain* b)
    : CaAudioPageCore(host ? host->m_hWnd : nullptr, b), ISCtrlPartHandler(host, part) {
    bll->SetDialogs(MakeAudioDialogs());
    // Function-local static: one prompts object for the whole process, shared by every controller,
    // so the pointer given to the business object stays valid after this controller is destroyed.
    static SUIShareCustom sharePrompts;
    bll->prompts = &sharePrompts;
    totalProgress_ = FindChildByName2<SProgress>(L"proTotalProgress");
    totalStatus_ = W(L"txtTotalStatus");
    outDir_ = FindChildByName2<SComboBoxEx>(L"cbx_outdir");
    // The output combo may be declared as either combo class; the plain lookup covers the case
    // where it is not an SComboBoxEx.
    if (outDir_ == nullptr) outDir_ = FindChildByName2<SComboBox>(L"cbx_outdir");
    // The page's own tip window shows the rows' full paths and the help text.
    tooltip_ = new STooltip();
    // The tip window stays hidden until a row or the help button shows it; if creation fails the
    // object is still handed to the adapter.
    if (tooltip_->CreateTipWindow()) {
        tooltip_->SendMessage(WM_INITDIALOG, 0, 0);
        tooltip_->Hide();
    }
    adapter.store = &bll->Items();
    adapter.listener = this;
    adapter.tooltip = tooltip_;
    if (auto* base = dynamic_cast<SDlgBaseWnd*>(host)) adapter.tooltipManager = base->GetMgrTooltip();
    list_ = FindChildByName2<SMCListViewEx>(L"lv_convert");
    if (list_) list_->SetAdapter(&adapter);
}

SPartModuleAudioController::~SPartModuleAudioController() {
    // The list drops the adapter before the tooltip is disposed, so no row is rebuilt against a
    // disposed tip window.
    if (list_) list_->SetAdapter(nullptr);
    STipWndBase::Dispose(tooltip_);
}

void SPartModuleAudioController::ShowListOrDrop() {
    ShowListOrDropButton(W(L"btnDropfile"), W(L"winAudioRight"), bll->Items().Count() > 0);
}

void SPartModuleAudioController::OnInitDialog() {
    ShowListOrDrop();
    if (totalProgress_) totalProgress_->SetValue(0);
    SetText(totalStatus_, ImgTr(L"无转换任务").c_str());
    // Filled only while empty, so a second OnInitDialog adds no duplicates; each entry's data
    // equals its position, 0 to 2.
    if (outDir_ && outDir_->GetCount() == 0) {
        outDir_->InsertItem(-1, ImgTr(L"软件路径"), -1, 0);
        outDir_->InsertItem(-1, ImgTr(L"与源文件目录相同"), -1, 1);
        outDir_->InsertItem(-1, ImgTr(L"自定义目录"), -1, 2);
    }
    // A nonzero outputDirMode selects entry 0 (software path), zero selects entry 1 (same as
    // source); entry 2, the custom folder, is never chosen here.
    const int choice = bll->Working().outputDirMode != 0 ? 0 : 1;
    SelectOutputChoice(choice);
    ShowOutputDir();
    // On later showings only the header count and list are refreshed; handlers and drop target are
    // set up once, so events are never subscribed twice.
    if (initialised) {
        UpdateHeaderCount();
        NotifyListChanged();
        return;
    }
    // Keeps the window given to the page core when there is no host; the business object and
    // manager post their messages to this window.
    hostWindow = m_pHost ? m_pHost->m_hWnd : hostWindow;
    bll->mainWindow = hostWindow;
    bll->manager.hostWindow = hostWindow;
    InitOptions();
    SubscribeHandlers();
    if (SWindow* drop = W(L"win_audio_dropall")) {
        auto* target = new CDropTarget(this);
        RegisterDropTargetTree(drop, target);
        target->Release();
    }
    if (auto* header = FindChildByName2<SHeaderCtrl>(L"lv_audio_header")) header->SetItemText(0, ImgTr(L"   文件名称"));
    if (totalProgress_) totalProgress_->SetValue(0);
    SetText(totalStatus_, ImgTr(L"无转换任务").c_str());
    bll->RefreshOptions();
    UpdateHeaderCount();
    if (SWindow* help = W(L"btn_title_help_pixel")) {
        if (tooltip_ && adapter.tooltipManager) adapter.tooltipManager->SetToolTip(help, tooltip_);
        help->SetToolTipText(ImgTr(kAudioHelpTip));
    }
    // The progress timer runs only while a batch does.
    if (bll->CheckState(kAudioStateRunning)) StartProgressTimer();
    initialised = true;
}

void SPartModuleAudioController::InitOptions() {
    // Entries are inserted with data equal to their position, and the setting is used directly as
    // position; the chosen position is kept in user data so AcceptComboChoice can restore it, e.g.
    // level 2 selects entry 2 and stores 2.
    auto fill = [this](const wchar_t* name, int count, SStringW (*text)(int), int select) {
        auto* box = FindChildByName2<SComboBoxEx>(name);
        if (box == nullptr) return;
        if (box->GetCount() == 0)
            for (int i = 0; i < count; ++i) box->InsertItem(-1, text(i), -1, i);
        box->SetCurSel(select);
        box->SetUserData(ULONG_PTR(box->GetCurSel()));
    };
    const CaConvertSettings& s = bll->Working();
    fill(L"com_cmpsLevel", kLevelPresetCount, LevelPresetText, s.level);
    fill(L"com_ExpectSize", kSizePresetCount, SizePresetText, s.sizeIndex);
    fill(L"com_audioMode", kCompressModeCount, CompressModeText, s.mode);
    // A nonzero format type checks "radio_various", zero checks "radio_mp3".
    if (SWindow* r = W(s.format.type != 0 ? L"radio_various" : L"radio_mp3")) r->SetCheck(true);
    Enable(W(L"winAudioRight"), false, true);
}

void SPartModuleAudioController::UpdateOptionsView(const CaConvertSettings& s) {
    // Matches item data, not position; when no entry has that data the selection stays as it was.
    auto selectData = [this](const wchar_t* name, int data) {
        auto* box = FindChildByName2<SComboBoxEx>(name);
        if (box == nullptr) return;
        for (int i = 0; i < box->GetCount(); ++i)
            if (box->GetItemData(i) == data) {
                box->SetCurSel(i);
                box->SetUserData(ULONG_PTR(i));
                break;
            }
    };
    selectData(L"com_audioMode", s.mode);
    // Only modes 0 and 1 swap the level and expected-size panels and the label; any other mode
    // leaves them as they were.
    if (s.mode == 0 || s.mode == 1) {
        SetVisible(W(L"wnd_cmpsSize"), s.mode == 1, true);
        SetVisible(W(L"wnd_cmpsLevel"), s.mode == 0, true);
        SetText(W(L"txtCompressName"), ImgTr(s.mode == 0 ? L"压缩强度" : L"期望大小").c_str());
    }
    selectData(L"com_ExpectSize", s.sizeIndex);
    selectData(L"com_cmpsLevel", s.level);
    if (SWindow* r = W(s.format.type != 0 ? L"radio_various" : L"radio_mp3")) r->SetCheck(true);
    // The panels' visibility may have changed, so the part is laid out again.
    if (m_pPart) m_pPart->RequestRelayout();
}

bool SPartModuleAudioController::AcceptComboChoice(EventArgs* e, int& index) {
    auto* box = static_cast<SComboBox*>(e->Sender());
    index = static_cast<EventCBSelChange*>(e)->nCurSel;
    const long last = long(box->GetUserData());
    // A negative selection while a previous one is remembered puts the combo back on that entry
    // and stops the event, e.g. user data 1 and nCurSel -1 reselect entry 1.
    if (box->GetCount() > 0 && index < 0 && last >= 0) {
        box->SetCurSel(int(last));
        return false;
    }
    // An empty combo, or a negative selection with nothing remembered, also stops the event
    // without restoring anything.
    if (box->GetCount() == 0 || index < 0) return false;
    return true;
}

void SPartModuleAudioController::SubscribeHandlers() {
    auto on = [this](const wchar_t* name, int event, EventHandler h) {
        if (SWindow* w = W(name)) w->GetEventSet()->SubscribeEvent(event, std::move(h));
    };
    // The add-file button and the drop button run the same handler.
    auto addFiles = [this](EventArgs*) {
        OnAddFiles();
        return true;
    };
    on(L"btn_addFile", EVT_CMD, addFiles);
    on(L"btnDropfile", EVT_CMD, addFiles);
    on(L"btn_addFolder", EVT_CMD, [this](EventArgs*) {
        OnAddFolder();
        return true;
    });
    on(L"btn_empty", EVT_CMD, [this](EventArgs*) {
        OnClearList();
        return true;
    });
    on(L"btn_opendir", EVT_CMD, [this](EventArgs*) {
        bll->OpenOutputDir(hostWindow);
        return true;
    });
    // The click acts as what the button read at its press: the batch may end before the release.
    SubscribePress(W(L"btn_start"), [this] { bll->startButton.Pressed(); });
    on(L"btn_start", EVT_CMD, [this](EventArgs* e) {
        // Focus is dropped before OnStart.
        if (SWindow* button = e->Sender(); button && button->IsFocused()) button->KillFocus();
        OnStart();
        return true;
    });
    // List selection changes are consumed and do nothing.
    on(L"lv_convert", EVT_LV_SELCHANGED, [](EventArgs*) { return true; });
    on(L"com_audioMode", EVT_CB_SELCHANGE, [this](EventArgs* e) {
        int index = 0;
        if (!AcceptComboChoice(e, index)) return true;
        auto* box = static_cast<SComboBox*>(e->Sender());
        // The mode combo records its position before acting and passes the entry's item data,
        // while the level and size combos below pass the position and record it afterwards.
        box->SetUserData(ULONG_PTR(box->GetCurSel()));
        OnModeChosen(int(box->GetItemData(box->GetCurSel())));
        if (box->IsFocused()) box->KillFocus();
        return true;
    });
    for (const wchar_t* name : {L"com_cmpsLevel", L"com_ExpectSize"}) {
        // Decides whether the shared handler changes the level or the expected size.
        const bool level = std::wcscmp(name, L"com_cmpsLevel") == 0;
        on(name, EVT_CB_SELCHANGE, [this, level](EventArgs* e) {
            int index = 0;
            if (!AcceptComboChoice(e, index)) return true;
            OnStrengthChosen(level, index);
            auto* box = static_cast<SComboBox*>(e->Sender());
            box->SetUserData(ULONG_PTR(box->GetCurSel()));
            if (box->IsFocused()) box->KillFocus();
            return true;
        });
    }
    for (const wchar_t* r : {L"radio_mp3", L"radio_various"}) {
        on(r, EVT_CMD, [this](EventArgs* e) {
            // The format comes from the radio's "data" attribute read as decimal; a missing or
            // non-numeric value gives 0.
            OnFormatRadio(int(std::wcstol(e->Sender()->GetAttribute(L"data").c_str(), nullptr, 10)));
            return false;  // the radio checks itself
        });
    }
    on(L"cbx_outdir", EVT_CB_SELCHANGING_EX, [this](EventArgs* e) {
        // Only the comboboxEx class is handled; it reacts while the selection is changing, and a
        // negative new selection falls back to the current one.
        if (e->Sender() == nullptr || !e->Sender()->IsClass(L"comboboxEx")) return false;
        const int next = static_cast<EventCBSelChanging*>(e)->nNewSel;
        OnOutputDirChoice(next >= 0 ? next : static_cast<SComboBox*>(e->Sender())->GetCurSel());
        return false;
    });
}

void SPartModuleAudioController::ShowOutputDir() {
    if (outDir_ == nullptr) return;
    // The shown text is derived from the working output folder and the global doneCreatDir flag;
    // the combo gets an ellipsised copy fitted to its width.
    const std::wstring text = OutputFolderDisplay(bll->Working().outputDir.c_str(), GlobalSetting::Instance().doneCreatDir);
    ShowOutputFolderItem(outDir_, W(L"btn_opendir"), text, MakeEllipsisText(text.c_str(), outDir_));
}

void SPartModuleAudioController::UpdateHeaderCount() {
    auto* header = FindChildByName2<SHeaderCtrl>(L"lv_audio_header");
    // The header is looked up by name first and falls back to the list's own header control.
    if (header == nullptr && list_ != nullptr) header = list_->GetHeaderCtrl();
    if (header) header->SetItemText(0, AudioHeaderText(bll->Items().Count()));
}

void SPartModuleAudioController::ShowBatchProgress(const CiBatchProgress& p) {
    if (totalProgress_) totalProgress_->SetValue(p.percent);
    SetText(totalStatus_, p.text);
}

void SPartModuleAudioController::SetStartButtonText(const SStringW& text) { SetText(W(L"btn_start"), text.c_str()); }

void SPartModuleAudioController::RefreshListAndSelect(int row) {
    adapter.NotifyChanged();
    if (list_) list_->SetSel(row, false);
}

void SPartModuleAudioController::ShowEmptyList() { ShowListOrDropButton(W(L"btnDropfile"), W(L"winAudioRight"), false); }

void SPartModuleAudioController::RefreshOptions(const CaConvertSettings& working) {
    // The selection is read before the adapter is attached again and restored afterwards; no
    // selection, -1, becomes row 0.
    const int selected = list_ ? list_->GetSel() : 0;
    if (list_) {
        list_->SetAdapter(&adapter);
        list_->SetSel(std::max(selected, 0), false);
    }
    adapter.NotifyChanged();
    UpdateOptionsView(working);
}

void SPartModuleAudioController::SelectOutputChoice(int index) {
    if (outDir_) outDir_->SetCurSel(index);
    // The choice is recorded even when the combo is absent, so GetOutputChoice still answers.
    outputDirChoice = index;
}

void SPartModuleAudioController::EnableOpenDir(bool enable) { Enable(W(L"btn_opendir"), enable, true); }

LRESULT SPartModuleAudioController::OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (HandlePageMessage(msg, wp, lp)) SetMsgHandled(TRUE);
    return 0;
}

void SPartModuleAudioController::OnTimer(UINT_PTR id) {
    HandleTimer(id);
    // Marked unhandled, so the timer message continues to other handlers after the page core has
    // seen it.
    SetMsgHandled(FALSE);
}

bool SPartModuleAudioController::OnActivate(int, int) {
    UpdateListViews();
    return true;
}

void SPartModuleAudioController::UpdateListViews() {
    // Taken first: a row added from here on asks for a refresh of its own.
    refreshPosted_ = false;
    // Rows come in faster than the list is worth redrawing: while a load runs they show once a
    // tick of the progress timer.
    if (busy.load() != 0 && initialised) {
        StartProgressTimer();
        return;
    }
    ShowRowCount();
}

void SPartModuleAudioController::ShowRowCount() {
    ShowListOrDrop();
    UpdateHeaderCount();
    // Redraws the whole list only when the count differs from the last one announced, e.g. 5
    // listed and 5 stored redraws just the header.
    if (bll->Items().Count() != listedRows_) NotifyListChanged();
}

void SPartModuleAudioController::NotifyListChanged() {
    // Recorded here so ShowRowCount can tell whether the list already knows the count.
    listedRows_ = bll->Items().Count();
    adapter.NotifyChanged();
}

void SPartModuleAudioController::RedrawVisibleRows() {
    if (list_ == nullptr) return;
    // Only a running row moves on its own; the others were redrawn when their result came.
    const int first = list_->GetFirstVisibleRow(), count = list_->VisibleRowCount();
    // Rows from the first visible one to first plus count are checked, e.g. first 10 and count 8
    // check rows 10 to 17.
    for (int row = std::max(first, 0); row < first + count; ++row)
        if (bll->Items().StatusAt(size_t(row)) == kAudioRunning) adapter.NotifyItemChanged(row);
}

// The drop button shows its hover look while files are dragged over the page.
void SPartModuleAudioController::OnDragEnter(IDataObject*, DWORD, POINTL) { ShowDropHover(W(L"btnDropfile"), true); }

void SPartModuleAudioController::OnDragLeave() { ShowDropHover(W(L"btnDropfile"), false); }
