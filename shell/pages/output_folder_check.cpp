/*
 * Decides where a batch may write. CheckOutputFolder creates and probes the given folder; when it
 * cannot be written or has too little free space, it tries the product folder under each
 * suggestion root, richest first, and asks through IUIShareCustom. Writability is tested by
 * reserving, opening and unlinking a numbered probe file; candidate folders made for the test are
 * removed again. The prompt builders and answer mappers translate between the interface's answers
 * and message-box texts and codes.
 */
#include "shell/output_folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "foundation/disk_space.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/unique_fd.h"

namespace {

constexpr int kBoxFirst = 1;
constexpr int kBoxClosed = 8;

bool IsFolder(const std::wstring& path) { return PathIsDirectoryW(path.c_str()) != FALSE; }

std::wstring WithoutTrailingSep(std::wstring path) {
  // A lone "/" is kept, and only one trailing separator is dropped.
  if (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

// A probe file can be created, written and removed in the folder.
bool CanWriteInto(const std::wstring& folder) {
  // A numbered name keeps an existing file called test untouched. With O_NOFOLLOW the open fails
  // if the reserved name is a link.
  const std::wstring probe = ReserveNumberedFilePath(win32::PathJoin(folder, L"test"));
  if (probe.empty()) return false;
  const std::string p = win32::PathToUtf8(probe);
  win32::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  const bool usable = fd.valid();
  fd.reset();
  ::unlink(p.c_str());
  return usable;
}

// root + sub when that folder exists and can be written, or can be created (it is removed
// again, so the check leaves nothing behind). Empty otherwise.
std::wstring TryCandidate(const std::wstring& root, const std::wstring& sub) {
  const std::wstring candidate = win32::PathJoin(root, sub);
  if (PathFileExistsW(candidate.c_str())) return IsFolder(candidate) && CanWriteInto(candidate) ? candidate : L"";
  // Remember the first missing level so exactly what was made is removed.
  std::wstring firstMade = candidate;
  // Example: for /mnt/a/b/C with only /mnt existing, the walk stops at /mnt, so firstMade is
  // /mnt/a and /mnt itself is never removed.
  for (std::wstring up = win32::PathParent(candidate); !up.empty() && up != L"/" && !PathFileExistsW(up.c_str());
       up = win32::PathParent(up))
    firstMade = up;
  if (!CreateFolderLevels(candidate)) {
    if (PathFileExistsW(firstMade.c_str())) RemoveFolderRecursive(firstMade);
    return L"";
  }
  const bool writable = CanWriteInto(candidate);
  RemoveFolderRecursive(firstMade);
  return writable ? candidate : L"";
}

}  // namespace

ShareCustomPrompt BuildSuggestedFolderPrompt(const std::wstring& folder) {
  ShareCustomPrompt p;
  p.title = L"提示";
  if (folder.empty()) {
    p.firstButton = L"确定";
    p.lines = {L"当前路径下无法创建文件"};
    return p;
  }
  p.firstButton = L"更换到推荐目录";
  p.secondButton = L"取消";
  p.lines = {L"当前路径下无法创建文件，推荐导出至", folder};
  return p;
}

bool SuggestedFolderAnswer(int boxResult) { return boxResult == kBoxFirst; }

ShareCustomPrompt BuildLowSpacePrompt(const std::wstring& suggestion) {
  ShareCustomPrompt p;
  p.title = L"提示";
  if (suggestion.empty()) {
    p.firstButton = L"继续处理";
    p.secondButton = L"取消处理";
    p.lines = {L"输出目录剩余空间不足，继续处理可能导", L"致部分任务失败"};
    return p;
  }
  p.firstButton = L"更换到推荐目录";
  p.secondButton = L"继续处理";
  p.lines = {L"输出目录剩余空间不足，继续处理可能导致部分任务失败，推荐导出至", suggestion};
  return p;
}

int LowSpaceAnswer(const std::wstring& suggestion, int boxResult) {
  // Without a suggestion the first button means go on (0), anything else stop (1). With one, the
  // first button gives 1, closing gives -1, and the second gives 0.
  if (suggestion.empty()) return boxResult == kBoxFirst ? 0 : 1;
  if (boxResult == kBoxFirst) return 1;
  return boxResult == kBoxClosed ? -1 : 0;
}

OutputFolderDisks DefaultOutputFolderDisks() {
  OutputFolderDisks d;
  d.freeBytes = [](const std::wstring& path) { return GetDiskFreeBytes(path); };
  d.suggestionRoots = [] {
    std::map<int, std::vector<std::wstring>> drives;
    GetLogicalDrivesByType(drives);
    std::vector<std::wstring> roots;
    for (const auto& root : drives[DRIVE_FIXED])
      if (root != L"/") roots.push_back(root);
    const std::wstring home = win32::GetHomeFolder();
    if (!home.empty() && home != L"/") roots.push_back(home);
    return roots;
  };
  return d;
}

std::wstring CheckOutputFolder(std::wstring folder, std::uint64_t minimumFreeBytes, std::wstring subFolderName,
                               IUIShareCustom& prompts) {
  return CheckOutputFolder(std::move(folder), minimumFreeBytes, std::move(subFolderName), prompts,
                           DefaultOutputFolderDisks());
}

std::wstring CheckOutputFolder(std::wstring folder, std::uint64_t minimumFreeBytes, std::wstring subFolderName,
                               IUIShareCustom& prompts, const OutputFolderDisks& disks) {
  const std::wstring asPassed = folder;
  folder = WithoutTrailingSep(folder);

  // An empty folder is unusable without touching the disk. Free space is read either way but only
  // matters when the folder is usable.
  bool usable = !folder.empty() && CreateFolderLevels(folder);
  if (usable) usable = CanWriteInto(folder);
  const std::uint64_t freeBytes = disks.freeBytes(folder);
  if (usable && freeBytes >= minimumFreeBytes) return asPassed;

  // Most free space first; the first place where the product folder can live wins.
  std::vector<std::pair<std::wstring, std::uint64_t>> roots;
  for (const auto& root : disks.suggestionRoots()) roots.emplace_back(root, disks.freeBytes(root));
  // Stable sorting keeps the given order among roots with equal free space.
  std::stable_sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::wstring suggestion;
  for (const auto& [root, bytes] : roots) {
    (void)bytes;
    suggestion = TryCandidate(root, subFolderName);
    if (!suggestion.empty()) break;
  }
  // A suggestion equal to the checked folder, ignoring one trailing '/', would offer the same
  // place back, so it counts as none.
  if (!suggestion.empty() && WithoutTrailingSep(suggestion) == folder) suggestion.clear();

  if (suggestion.empty()) {
    // An unwritable folder is never handed back as usable.
    if (!usable) {
      prompts.PromptSuggestedFolder(L"");
      return L"";
    }
    // Writable but short of space with no alternative: answer 0 keeps the folder exactly as
    // passed.
    return prompts.PromptLowSpace(L"") != 0 ? L"" : asPassed;
  }
  if (usable) {
    const int answer = prompts.PromptLowSpace(suggestion);
    if (answer == 1) return suggestion;
    return answer == 0 ? asPassed : L"";
  }
  return prompts.PromptSuggestedFolder(suggestion) ? suggestion : L"";
}

bool CreateFolderLevels(const std::wstring& path) {
  if (path.empty()) return false;
  // Searching from index 1 skips the leading slash. For /a/b/c the loop makes /a/ and /a/b/, then
  // the line below makes /a/b/c. Failed creations are not checked; only the final IsFolder
  // decides.
  for (std::size_t pos = path.find(L'/', 1); pos != std::wstring::npos; pos = path.find(L'/', pos + 1)) {
    const std::wstring prefix = path.substr(0, pos + 1);
    if (!PathFileExistsW(prefix.c_str())) CreateDirectoryW(prefix.c_str());
  }
  if (!PathFileExistsW(path.c_str())) CreateDirectoryW(path.c_str());
  return IsFolder(path);
}

std::wstring ReserveNumberedFilePath(const std::wstring& path) {
  // The static mutex serialises reservations within this process; the exclusive create keeps a
  // taken name from being handed out twice.
  static std::mutex reserveMutex;
  std::lock_guard<std::mutex> lock(reserveMutex);
  if (win32::CreateNewFileExclusive(path)) return path;
  if (!PathFileExistsW(path.c_str())) return L"";  // cannot create here at all
  const std::wstring folder = win32::PathParent(path);
  const std::wstring name = win32::PathFileName(path);
  // The first dot splits the name, so archive.tar.gz becomes archive(1).tar.gz.
  const std::size_t dot = name.find(L'.');
  const std::wstring title = name.substr(0, dot);
  const std::wstring ext = dot == std::wstring::npos ? L"" : name.substr(dot + 1);
  for (long n = 1; n <= 2147483647L; ++n) {
    // A name without a dot gets none: Linux keeps a trailing dot that Windows drops.
    std::wstring candidate = title + L"(" + std::to_wstring(n) + L")";
    if (dot != std::wstring::npos) candidate += L"." + ext;
    const std::wstring full = win32::PathJoin(folder, candidate);
    if (win32::CreateNewFileExclusive(full)) return full;
    // A candidate that could neither be created nor found existing means the folder refuses new
    // files, so numbering stops.
    if (!PathFileExistsW(full.c_str())) return L"";
  }
  return L"";
}

bool RemoveFolderRecursive(const std::wstring& path) {
  if (!IsFolder(path)) return false;
  return win32::DeleteTree(path);
}
