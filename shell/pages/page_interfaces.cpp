/*
 * Runs a batch of file loads for a page, acts as the COM drop target that passes drag events and
 * dropped file lists to a handler, and hands path lists to a window by posted message.
 * RunLoadingBatch files each refused or failed path under its reason, publishes progress and can
 * stop early, then posts the failure map to the host.
 */
#include "shell/page_interfaces.h"

#include <memory>

#include "foundation/source_check.h"

// Failures are grouped by reason: two paths refused with the same text land in one list, in the
// order they were added.
void ILoadingFilePart::AddLoadFailure(std::wstring reason, std::wstring path) {
  importFailures[std::move(reason)].push_back(std::move(path));
}

void ILoadingFilePart::RunLoadingBatch(const std::vector<std::wstring>& paths, HWND host, int moduleId,
                                       const std::function<bool(const std::wstring&, std::wstring&)>& take,
                                       const std::function<bool()>& hasRows) {
  // State from an earlier batch is cleared first, so the posted map and the progress count
  // describe only this batch.
  importFailures.clear();
  loadedFiles.store(0);
  busy.store(1);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Every route into every module passes here: a FIFO, a device or a name that lost its
    // bytes is refused before any module opens it.
    std::wstring reason = SourceRefusalReason(paths[i]);
    // A path that SourceRefusalReason refuses never reaches take; otherwise take may fill reason
    // when it returns false.
    if (!reason.empty() || !take(paths[i], reason)) AddLoadFailure(std::move(reason), paths[i]);
    // Progress counts paths handled, not paths loaded: after the third of five paths it reads 3,
    // whatever happened to them.
    loadedFiles.store(static_cast<int>(i + 1));
    // The stop flag is read after a path is handled, so the current path always finishes first.
    if (stopLoading.load() != 0) break;
  }
  // The module id is sent only when rows exist; otherwise -1 is sent, and also when hasRows is
  // empty.
  const LPARAM rows = (hasRows && hasRows()) ? moduleId : -1;
  // The member map is passed by address, so the receiver reads this object's own map.
  PostMessageW(host, WM_LP_IMPORT_FAILURES, reinterpret_cast<WPARAM>(&importFailures), rows);
  busy.store(0);
}

HRESULT CDropTarget::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *ppv = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CDropTarget::AddRef() { return ++refs_; }

ULONG CDropTarget::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CDropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) {
  if (effect != nullptr) *effect = DROPEFFECT_LINK;
  if (handler_ != nullptr) {
    handler_->point = pt;
    handler_->OnDragEnter(data, keyState, pt);
  }
  return S_OK;
}

HRESULT CDropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  if (effect != nullptr) *effect = DROPEFFECT_LINK;
  return S_OK;
}

HRESULT CDropTarget::DragLeave() {
  if (handler_ != nullptr) handler_->OnDragLeave();
  return S_OK;
}

HRESULT CDropTarget::Drop(IDataObject* data, DWORD, POINTL pt, DWORD* effect) {
  FORMATETC format;
  format.cfFormat = CF_HDROP;
  format.ptd = nullptr;
  format.dwAspect = DVASPECT_CONTENT;
  format.lindex = -1;
  format.tymed = TYMED_HGLOBAL;
  STGMEDIUM medium;
  if (data == nullptr || FAILED(data->GetData(&format, &medium))) {
    if (handler_ != nullptr) {
      handler_->point = pt;
      handler_->OnDropFiles(nullptr);
    }
    return S_FALSE;
  }
  void* locked = GlobalLock(medium.hGlobal);
  if (locked == nullptr) {
    ReleaseStgMedium(&medium);
    return S_FALSE;
  }
  auto* drop = static_cast<HDROP>(locked);
  if (handler_ != nullptr) {
    handler_->point = pt;
    handler_->OnDropFiles(drop);
  }
  DragFinish(drop);
  GlobalUnlock(medium.hGlobal);
  // The medium is ours once GetData succeeded.
  ReleaseStgMedium(&medium);
  if (effect != nullptr) *effect = DROPEFFECT_LINK;
  return S_OK;
}

bool PostLoadFiles(HWND target, std::vector<std::wstring> paths, int moduleId) {
  auto files = std::make_unique<std::vector<std::wstring>>(std::move(paths));
  // If the post fails, the unique_ptr still owns the vector and frees it. Only after a successful
  // post is ownership given up to the receiver.
  if (!::PostMessageW(target, WM_LP_LOAD_FILES, reinterpret_cast<WPARAM>(files.get()), moduleId)) return false;
  files.release();  // the receiver's now
  return true;
}
