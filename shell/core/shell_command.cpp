/*
 * Turns a shell command (a verb and a list-file name) into files loaded into one of the
 * compression modules. The list file lives in the common data folder's temp directory. It holds
 * one base64 line per path, each decoding to UTF-16LE bytes. RunShellCommand calls
 * PrepareShellCommand, which maps the verb to a module id and imports the list. The import reads
 * the file, sorts its paths into accepted, too long and duplicate, and removes the file. A report
 * is shown for problem paths, the window is raised, and the accepted files are posted to the main
 * window for the chosen module.
 */
#include "shell/shell_command.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <unordered_set>

#include "foundation/data_folder.h"
#include "foundation/encoders.h"
#include "shell/page_interfaces.h"
#include "win32/files.h"
#include "win32/format.h"
#include "win32/paths.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

namespace {

struct VerbEntry {
  const wchar_t* verb;
  int moduleId;
};
// Verbs are matched exactly and case-sensitively, and an unknown verb gives module id 0, which
// callers treat as "no command".
constexpr std::array<VerbEntry, 8> kVerbs = {{
    {L"compressimage", 1},
    {L"compressvideo", 2},
    {L"compressaudio", 3},
    {L"compresspdf", 4},
    {L"compressgif", 5},
    {L"compresspowerpoint", 6},
    {L"compressword", 7},
    {L"compressexcel", 8},
}};

// The decoded bytes as UTF-16LE code units up to the first NUL.
std::wstring PathFromBytes(const std::string& bytes) {
  std::u16string units;
  // Bytes are read as little-endian pairs and an odd last byte is ignored. For example, the bytes
  // 61 00 62 00 00 00 63 00 give L"ab", because the NUL ends the path.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return win32::Utf16ToWide(units);
}

}  // namespace

int GetShellVerbModuleId(const std::wstring& verb) {
  for (const auto& entry : kVerbs)
    if (verb == entry.verb) return entry.moduleId;
  return 0;
}

// Exactly 16 ASCII letters or digits, so a valid name can hold no separator or dot and always
// stays inside the list folder.
bool IsValidListFileName(const std::wstring& name) {
  if (name.size() != 16) return false;
  for (wchar_t c : name) {
    const bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
    if (!ok) return false;
  }
  return true;
}

std::wstring GetListFileFolder() {
  const std::wstring base = GetCommonDataDir();
  // An empty folder makes every list operation fail rather than resolve against the current
  // directory.
  if (base.empty()) return L"";
  return base + L"Lumapack" + L"/" + L"temp/";
}

bool DeleteListFile(const std::wstring& name) {
  if (!IsValidListFileName(name)) return false;
  const std::wstring folder = GetListFileFolder();
  if (folder.empty()) return false;
  // unlink removes a link itself, never its target.
  return ::unlink(win32::PathToUtf8(folder + name).c_str()) == 0;
}

// Appends to result rather than replacing it, and the duplicate set is seeded from files already
// in result.
void ParseListFileText(std::string_view text, ListFileImport& result) {
  // Exact comparison with every path taken so far, through a set: large selections stay fast.
  std::unordered_set<std::wstring> seen(result.files.begin(), result.files.end());
  std::size_t start = 0;
  // A last line without '\n' is still read; after it, start passes text.size() and the loop ends.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;

    std::string bytes;
    std::wstring path;
    if (CBase64Ex::Decode(line, bytes)) path = PathFromBytes(bytes);
    if (path.empty()) {
      // Blank lines (a final CR LF) are not counted; anything else that gave no path is.
      if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++result.unreadableLines;
      continue;
    }
    std::wstring longForm(520, L'\0');
    const DWORD units = GetLongPathNameW(path.c_str(), longForm.data(), 520);
    // A path whose long form needs more than kMaxLongPathUnits units goes to tooLong and is
    // neither accepted nor counted as a duplicate.
    if (units > kMaxLongPathUnits) {
      result.tooLong.push_back(path);
      continue;
    }
    if (seen.insert(path).second) result.files.push_back(std::move(path));
    else result.duplicates.push_back(std::move(path));
  }
}

// The status is kMissing when there is no folder or file, and kIgnored when the name is a link.
// Any other outcome counts as imported and removes the file, so a second import of the same name
// finds it missing.
ListFileImport ImportFileListFile(std::wstring name) {
  ListFileImport result;
  if (!IsValidListFileName(name)) return result;
  const std::wstring folder = GetListFileFolder();
  result.status = ListFileImport::Status::kMissing;
  if (folder.empty() || !PathIsDirectoryW(folder.c_str())) return result;
  const std::string path = win32::PathToUtf8(folder + name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return result;
  if (S_ISLNK(st.st_mode)) {
    result.status = ListFileImport::Status::kIgnored;
    return result;
  }
  // O_NONBLOCK keeps a FIFO in its place from stalling the UI thread.
  win32::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // Only a regular file is parsed. A directory, a FIFO or a failed read leaves the result empty
  // but still imported.
  if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    if (win32::ReadToEnd(fd.get(), text)) ParseListFileText(text, result);
  } else if (!fd.valid() && errno == ELOOP) {
    result.status = ListFileImport::Status::kIgnored;
    return result;
  }
  fd.reset();
  result.status = ListFileImport::Status::kImported;
  ::unlink(path.c_str());
  return result;
}

bool BuildShellImportReport(const ListFileImport& import, ShellImportReport& report) {
  report = {};
  // A report is made only when some path was too long or more than two were duplicates. For
  // example, 1 too long and 2 duplicates give a message with the count 3.
  if (import.tooLong.empty() && import.duplicates.size() <= 2) return false;
  if (!import.tooLong.empty()) report.reasons[kReasonTooLong] = import.tooLong;
  if (!import.duplicates.empty()) report.reasons[kReasonDuplicate] = import.duplicates;
  report.message =
      win32::StringFormatW(kImportFailedFormat, static_cast<int>(import.tooLong.size() + import.duplicates.size()));
  return true;
}

bool PrepareShellCommand(const std::vector<std::wstring>& pending, ShellCommandPlan& plan) {
  plan = {};
  if (pending.size() < 2) return false;
  plan.moduleId = GetShellVerbModuleId(pending[0]);
  if (plan.moduleId == 0) return false;
  plan.import = ImportFileListFile(pending[1]);
  // A missing list still returns true with no files, so RunShellCommand raises the window and then
  // stops.
  return plan.import.status != ListFileImport::Status::kIgnored;
}

bool RunShellCommand(const std::vector<std::wstring>& pending, const ShellCommandHooks& hooks) {
  ShellCommandPlan plan;
  if (!PrepareShellCommand(pending, plan)) return false;
  ShellImportReport report;
  if (BuildShellImportReport(plan.import, report) && hooks.showReport) hooks.showReport(report);
  if (hooks.raiseWindow) hooks.raiseWindow();
  // An empty import stops here, after the report and the raise, so no module switch is asked for.
  if (plan.import.files.empty()) return false;
  const int current = hooks.currentModuleId ? hooks.currentModuleId() : 0;
  // A switch is confirmed only when a module in the kModuleImage to kModuleExcel range is open and
  // differs. Without a confirmSwitch hook the switch is refused.
  if (current >= kModuleImage && current <= kModuleExcel && current != plan.moduleId) {
    if (!hooks.confirmSwitch || !hooks.confirmSwitch(plan.moduleId)) return false;
    if (hooks.detachCurrentPart) hooks.detachCurrentPart();
  }
  return PostLoadFiles(hooks.mainWnd, std::move(plan.import.files), plan.moduleId);
}
