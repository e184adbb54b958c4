// The module switch, the page factories and the empty page of modules not built yet.
#include <sys/stat.h>

#include <mutex>

#include "foundation/source_check.h"
#include "foundation/window_tree_helpers.h"
#include "shell/main/main_window.h"
#include "shell/page_helpers.h"
#include "win32/text.h"

namespace SOUI {

namespace {

// A function-local static, so the table is built on first use; factories registered before an
// SModuleSwitch is constructed decide which page class each module gets.
std::map<int, ModulePageFactory>& Factories() {
  static std::map<int, ModulePageFactory> factories;
  return factories;
}

// Ties a module id to the name of its part element, which the switch's constructor looks up in the
// main window.
struct PageSlot {
  int moduleId;
  const wchar_t* part;
};
// Creation order of the pages.
constexpr PageSlot kPageSlots[] = {
    {2, L"part_video"}, {3, L"part_audio"}, {1, L"part_image"}, {5, L"part_gif"},
    {4, L"part_pdf"},   {7, L"part_word"},  {6, L"part_ppt"},   {8, L"part_excel"},
};

// True only when stat succeeds on the UTF-8 form of the path and it names a regular file; a
// directory or a missing path gives false.
bool IsRegularFile(const std::wstring& path) {
  struct stat st {};
  return ::stat(win32::WideToUtf8Str(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Switch passes this title to the page being left, so its confirmation can name the target; 0
// gives "首页".
std::wstring GetModuleTitle(int moduleId) {
  switch (moduleId) {
    case 1: return L"图片压缩";
    case 2: return L"视频压缩";
    case 3: return L"音频压缩";
    case 4: return L"PDF压缩";
    case 5: return L"GIF压缩";
    case 6: return L"PPT压缩";
    case 7: return L"Word压缩";
    case 8: return L"Excel压缩";
    default: return L"首页";
  }
}

// The class check comes before the static_cast; a null window or another class gives null.
SCtrlPart* AsCtrlPart(SWindow* window) {
  return (window && window->IsClass(SCtrlPart::GetClassName())) ? static_cast<SCtrlPart*>(window) : nullptr;
}

// Ids outside 1-8 are ignored; registering the same id again replaces the earlier factory.
void RegisterModulePageFactory(int moduleId, ModulePageFactory factory) {
  if (moduleId >= 1 && moduleId <= 8) Factories()[moduleId] = std::move(factory);
}

void ResetModulePageFactories() { Factories().clear(); }

// --- module switch ---------------------------------------------------------------------------

SModuleSwitch::SModuleSwitch(SDlgMain* host) : host_(host) {
  // Pages are built in kPageSlots order, not id order; a missing part element reaches the page as
  // null, and a missing, empty or null-returning factory yields an SPartModuleEmpty.
  for (const auto& slot : kPageSlots) {
    SCtrlPart* part = AsCtrlPart(host->GetRoot()->FindChildByName(slot.part));
    ICompressPart* page = nullptr;
    auto it = Factories().find(slot.moduleId);
    if (it != Factories().end() && it->second) page = it->second(host, part, slot.moduleId);
    if (!page) page = new SPartModuleEmpty(host, part, slot.moduleId);
    pages[slot.moduleId] = page;
  }
}

ICompressPart* SModuleSwitch::PageOf(int moduleId) const {
  auto it = pages.find(moduleId);
  return it == pages.end() ? nullptr : it->second;
}

// ICompressPart and ISCtrlPartHandler are separate bases, so a cross-cast is needed; a page
// without the handler base gives null and its part is never registered.
ISCtrlPartHandler* SModuleSwitch::HandlerOf(ICompressPart* page) { return dynamic_cast<ISCtrlPartHandler*>(page); }

SCtrlPart* SModuleSwitch::PartOf(ICompressPart* page) {
  ISCtrlPartHandler* h = HandlerOf(page);
  return h ? h->m_pPart : nullptr;
}

// Leaving page 2 for module 5 asks page 2 ConfirmSwitch("GIF压缩"); a refusal changes nothing, else
// page 2's part is unregistered and page 5's part is registered with its handler.
bool SModuleSwitch::Switch(int moduleId, std::vector<std::wstring>) {
  if (current_) {
    if (!current_->ConfirmSwitch(GetModuleTitle(moduleId))) return false;
    if (SCtrlPart* part = PartOf(current_)) host_->UnregisterPart(part);
  }
  current_ = nullptr;
  if (moduleId == 0) {
    currentId_ = 0;
    return true;
  }
  ICompressPart* page = PageOf(moduleId);
  if (!page) return true;
  current_ = page;
  if (SCtrlPart* part = PartOf(page)) host_->RegisterPart(part, HandlerOf(page));
  currentId_ = moduleId;
  return true;
}

// --- empty page ------------------------------------------------------------------------------

SPartModuleEmpty::SPartModuleEmpty(SHostWnd* host, SCtrlPart* part, int moduleId)
    : ISCtrlPartHandler(host, part), moduleId_(moduleId) {}

// The drop target is registered once, on the first init that has a part; the page releases its own
// reference right after registering.
void SPartModuleEmpty::OnInitDialog() {
  ++initCount;
  if (!dropRegistered_ && m_pPart) {
    auto* target = new CDropTarget(this);
    RegisterDropTargetTree(m_pPart, target);
    target->Release();
    dropRegistered_ = true;
  }
}

void SPartModuleEmpty::OnCommand(UINT, int, HWND) {}

// Marked unhandled so the host's own handling of the message goes on.
LRESULT SPartModuleEmpty::OnCustomMessage(UINT, WPARAM, LPARAM) {
  SetMsgHandled(FALSE);
  return 0;
}

void SPartModuleEmpty::OnCopyData(WPARAM, LPARAM) { SetMsgHandled(FALSE); }

// Each path is checked under rowsMutex_: a non-regular file is refused with kSourceMissing, a path
// already held (say a.txt loaded twice) with the duplicate reason, anything else becomes a row.
void SPartModuleEmpty::LoadFiles(std::vector<std::wstring> paths) {
  HWND hostWnd = m_pHost ? m_pHost->m_hWnd : nullptr;
  RunLoadingBatch(
      paths, hostWnd, moduleId_,
      [this](const std::wstring& path, std::wstring& reason) {
        if (!IsRegularFile(path)) {
          reason = kSourceMissing;
          return false;
        }
        std::lock_guard<std::mutex> lock(rowsMutex_);
        for (const auto& r : rows_)
          if (r == path) {
            reason = L"已存在重复文件";
            return false;
          }
        rows_.push_back(path);
        return true;
      },
      [this] {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        return !rows_.empty();
      });
  // Posted, not sent, so the lists refresh from the host's message loop; without a host window
  // nothing is posted.
  if (hostWnd) ::PostMessageW(hostWnd, WM_LP_REFRESH_LISTS, 0, 0);
}

std::vector<std::wstring> SPartModuleEmpty::Rows() const {
  std::lock_guard<std::mutex> lock(rowsMutex_);
  return rows_;
}

void SPartModuleEmpty::ClearRows() {
  std::lock_guard<std::mutex> lock(rowsMutex_);
  rows_.clear();
}

void SPartModuleEmpty::UpdateOutputDir(bool) {}

bool SPartModuleEmpty::OnActivate(int, int) {
  ++activateCount;
  return true;
}

bool SPartModuleEmpty::StopAndClear() { return true; }

bool SPartModuleEmpty::ConfirmSwitch(std::wstring) { return true; }

// With three rows the counter reads "0/3".
void SPartModuleEmpty::UpdateListViews() {
  // The picture page's counter shows how many files the page holds.
  if (!m_pPart) return;
  if (SWindow* status = m_pPart->FindChildByName(L"txtTotalStatus"))
    status->SetWindowText(SStringW(L"0/" + std::to_wstring(Rows().size())));
}

// Dropped files are posted to the host window with this module's id instead of being loaded here.
void SPartModuleEmpty::OnDropFiles(HDROP drop) {
  if (!drop || !m_pHost) return;
  std::vector<std::wstring> files;
  CollectDroppedFiles(drop, files);
  PostLoadFiles(m_pHost->m_hWnd, std::move(files), moduleId_);
}

void SPartModuleEmpty::OnDragEnter(IDataObject*, DWORD, POINTL) {}

void SPartModuleEmpty::OnDragLeave() {}

}  // namespace SOUI
