#pragma once
// The audio page on the toolkit: the list adapter of "lv_convert", the page controller that the
// module switch creates on the part "part_audio", and the option controls of "winAudioRight".
#include <map>
#include <memory>

#include "modules/audio/page_core.h"
#include "uikit/controls/file_list_adapter.h"
#include "uikit/dlg_base_wnd.h"

namespace SOUI {
class SMCListViewEx;
class SComboBox;
class SProgress;
class SMgrTooltip;
class ISTipWnd;
class STooltip;
}  // namespace SOUI

// The UI kit's boxes, and the shared file and folder pickers.
std::unique_ptr<IImgDialogs> MakeAudioDialogs();

// Adapter of "lv_convert": every visible row is built from a fresh copy of its store entry.
class CAdapterFileList : public SOUI::SFileListAdapterBase<CaAudioItemStore, IAudioListItemClickListener> {
public:
    void getView(int position, SOUI::SWindow* pItem, pugi::xml_node xmlTemplate) override;
    bool OnStartClick(SOUI::EventArgs* e);
};

// Lives as long as its host window and is destroyed before the host's window tree.
class SPartModuleAudioController : public CaAudioPageCore, public SOUI::ISCtrlPartHandler {
public:
    SPartModuleAudioController(SOUI::SHostWnd* host, SOUI::SCtrlPart* part, CaBllMain* bll = nullptr);
    ~SPartModuleAudioController() override;

    // ISCtrlPartHandler.
    void OnInitDialog() override;
    void OnCommand(UINT, int, HWND) override {}
    LRESULT OnCustomMessage(UINT msg, WPARAM wp, LPARAM lp) override;
    void OnCopyData(WPARAM, LPARAM) override {}
    void OnTimer(UINT_PTR id) override;
    // ICompressPart.
    void UpdateOutputDir(bool) override { ShowOutputDir(); }
    bool OnActivate(int moduleId, int param) override;
    void UpdateListViews() override;
    // IFileDropHandler.
    void OnDragEnter(IDataObject*, DWORD, POINTL) override;
    void OnDragLeave() override;

    // View operations.
    void InitOptions();
    void UpdateOptionsView(const CaConvertSettings& s);
    void ShowOutputDir() override;
    void UpdateHeaderCount() override;
    void ShowBatchProgress(const CiBatchProgress& progress) override;
    void SetStartButtonText(const SStringW& text) override;
    void NotifyListChanged() override;
    void NotifyItemChanged(int row) override { adapter.NotifyItemChanged(row); }
    void RedrawVisibleRows() override;
    void ShowRowCount() override;
    void RefreshListAndSelect(int row) override;
    void ShowEmptyList() override;
    void RefreshOptions(const CaConvertSettings& working) override;
    void SelectOutputChoice(int index) override;
    void EnableOpenDir(bool enable) override;

    CAdapterFileList adapter;

private:
    void ShowListOrDrop();
    void SubscribeHandlers();
    // The shared first steps of the option combos; false when the event stops there.
    bool AcceptComboChoice(SOUI::EventArgs* e, int& index);
    SOUI::SWindow* W(const wchar_t* name) const { return FindChildByName(name); }

    SOUI::SMCListViewEx* list_ = nullptr;
    SOUI::SProgress* totalProgress_ = nullptr;
    SOUI::SWindow* totalStatus_ = nullptr;
    SOUI::SComboBox* outDir_ = nullptr;
    SOUI::STooltip* tooltip_ = nullptr;
    size_t listedRows_ = 0;  // the row count the list was last told
};
