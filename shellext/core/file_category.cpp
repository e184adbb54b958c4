// Category of a selection by file extension, and its single menu item.
#include "shellext/file_category.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "win32/folders.h"
#include "win32/text.h"

namespace shellext {
namespace {

// Each list is built on first use and compared exactly, so entries stay lowercase to match
// GetLowerExtension.
const std::vector<std::wstring>& WordExtensions() {
  static const std::vector<std::wstring> list{L"docx"};
  return list;
}
const std::vector<std::wstring>& ExcelExtensions() {
  static const std::vector<std::wstring> list{L"xlsx"};
  return list;
}
const std::vector<std::wstring>& PowerPointExtensions() {
  static const std::vector<std::wstring> list{L"pptx"};
  return list;
}
const std::vector<std::wstring>& GifExtensions() {
  static const std::vector<std::wstring> list{L"gif"};
  return list;
}
const std::vector<std::wstring>& PdfExtensions() {
  static const std::vector<std::wstring> list{L"pdf"};
  return list;
}

// The lists in the order of trial, so "gif" goes to GIF and "3gpp" to video.
const std::vector<std::wstring>& ListOf(FileCategory category) {
  // The default branch serves kCategoryAudio and any other value.
  switch (category) {
    case kCategoryWord: return WordExtensions();
    case kCategoryExcel: return ExcelExtensions();
    case kCategoryPowerPoint: return PowerPointExtensions();
    case kCategoryGif: return GifExtensions();
    case kCategoryPdf: return PdfExtensions();
    case kCategoryVideo: return VideoExtensions();
    case kCategoryPicture: return PictureExtensions();
    default: return AudioExtensions();
  }
}

// Indexed by category minus one, so the order must follow the categories from kCategoryWord to
// kCategoryAudio.
const wchar_t* const kTitles[] = {
    L"压缩Word体积", L"压缩Excel体积", L"压缩PPT体积",  L"压缩GIF体积",
    L"压缩PDF体积",  L"压缩视频体积",  L"压缩图片体积", L"压缩音频体积",
};

// Added only to classic-menu titles, not to Explorer-style ones.
constexpr const wchar_t* kClassicSuffix = L"（官方）";

// The module path is process-wide, so reads and writes from different threads go through this
// mutex.
std::mutex& ModulePathMutex() {
  static std::mutex m;
  return m;
}
std::wstring& ModulePathStorage() {
  static std::wstring path;
  return path;
}

bool ListHolds(const std::vector<std::wstring>& list, const std::wstring& ext) {
  for (const auto& e : list)
    if (e == ext) return true;
  return false;
}

}  // namespace

const std::vector<std::wstring>& VideoExtensions() {
  static const std::vector<std::wstring> list{
      L"mp4", L"avi", L"mkv", L"wmv",  L"flv",  L"f4v", L"swf", L"ogv", L"mov", L"m4v",
      L"asf", L"vob", L"mxf", L"webm", L"mpg",  L"mpeg", L"ps", L"wtv", L"m2ts", L"m2t",
      L"mts", L"ts",  L"3gp", L"3gpp", L"dv",   L"rmvb", L"rm", L"m2v"};
  return list;
}

const std::vector<std::wstring>& PictureExtensions() {
  static const std::vector<std::wstring> list{
      L"aai",  L"art",   L"arw",   L"avs",   L"bpg",   L"bmp",   L"brf",  L"cals", L"cin",
      L"crw",  L"cr2",   L"cur",   L"dcx",   L"dds",   L"dib",   L"dng",  L"dpx",  L"exr",
      L"emf",  L"fax",   L"fits",  L"flif",  L"gif",   L"hdr",   L"hrz",  L"heic", L"ico",
      L"jpg",  L"jpeg",  L"jng",   L"jp2",   L"j2c",   L"j2k",   L"mat",  L"miff", L"mng",
      L"mpc",  L"mrw",   L"mtv",   L"orf",   L"otb",   L"pam",   L"pbm",  L"pcd",  L"pcds",
      L"pcx",  L"pef",   L"pes",   L"pfa",   L"pfb",   L"pgm",   L"pict", L"pix",  L"png",
      L"png8", L"png24", L"png32", L"png48", L"png64", L"pnm",   L"ppm",  L"psb",  L"psd",
      L"ptif", L"pwp",   L"rla",   L"sct",   L"sgi",   L"sun",   L"svg",  L"tga",  L"tif",
      L"tiff", L"tim",   L"vicar", L"viff",  L"wbmp",  L"webp",  L"wmf",  L"wpg",  L"xbm",
      L"xcf",  L"xpm"};
  return list;
}

const std::vector<std::wstring>& AudioExtensions() {
  static const std::vector<std::wstring> list{
      L"3gpp", L"aac", L"ac3", L"aifc", L"aiff", L"amr", L"ape", L"au",  L"caf",
      L"dff",  L"dsd", L"dsf", L"dst",  L"flac", L"m4a", L"m4b", L"m4r", L"mka",
      L"mmf",  L"mp2", L"mp3", L"ogg",  L"sacd", L"voc", L"wav", L"wma", L"wv"};
  return list;
}

// The instance address is looked up with dladdr1 to find its link-map entry, whose name realpath
// turns into an absolute path. A null instance or an entry with an empty name means the main
// program, taken from win32::GetProgramFile. A failed lookup, or a failed realpath for a named
// library, gives an empty string.
std::wstring GetModuleFileNameOf(HINSTANCE instance) {
  std::string file;
  bool mainProgram = instance == nullptr;
  if (instance) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<const void*>(instance), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0) {
      // The program itself has an empty name in the link map; its name from the command
      // line may be relative to a folder long left, so it is read from /proc instead.
      if (map && map->l_name && map->l_name[0] != '\0') {
        char resolved[PATH_MAX];
        if (realpath(map->l_name, resolved)) file = resolved;
      } else {
        mainProgram = true;
      }
    }
  }
  if (file.empty() && mainProgram) return win32::GetProgramFile();
  return win32::Utf8ToWideStr(file);
}

std::wstring GetModulePath() {
  // Returns a copy taken under the lock, so callers never see a half-written path.
  std::lock_guard<std::mutex> lock(ModulePathMutex());
  return ModulePathStorage();
}

void SetModulePath(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(ModulePathMutex());
  ModulePathStorage() = path;
}

// Each helper overwrites the shared module path, so the most recently constructed one decides what
// GetIconString returns.
ModuleHelper::ModuleHelper(HINSTANCE instance) : module_(instance) {
  SetModulePath(GetModuleFileNameOf(instance));
}

ModuleHelper::~ModuleHelper() = default;
ModuleHelper::ModuleHelper(ModuleHelper&&) noexcept = default;
ModuleHelper& ModuleHelper::operator=(ModuleHelper&&) noexcept = default;

// Bitmaps are cached per resource id and owned by the cache, so a returned handle lives as long as
// the helper; a failed conversion is not cached and is tried again next time, and the icon itself
// is freed on return.
HBITMAP ModuleHelper::GetIconBitmap(std::uint32_t resourceId) {
  auto found = bitmapCache_.find(resourceId);
  if (found != bitmapCache_.end()) return found->second.get();
  const int cx = kSmallIconSize;
  const int cy = kSmallIconSize;
  std::unique_ptr<MenuIcon> icon = LoadSmallIcon(module_, resourceId, cx, cy);
  std::unique_ptr<MenuBitmap> bitmap = IconToBitmap(icon.get(), cx, cy);
  if (!bitmap) return nullptr;
  HBITMAP result = bitmap.get();
  bitmapCache_.emplace(resourceId, std::move(bitmap));
  return result;
}

std::wstring GetLowerExtension(const std::wstring& path) {
  // Only / counts as a separator, so a dot in a folder name is ignored: /a.b/file gives an empty
  // result, /x/Photo.JPG gives jpg, and a trailing dot gives empty.
  const std::size_t nameStart = path.rfind(L'/') == std::wstring::npos ? 0 : path.rfind(L'/') + 1;
  const std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || dot < nameStart) return {};
  std::wstring ext = path.substr(dot + 1);
  // Only A-Z are lowered, whatever locale the host process runs in.
  for (auto& c : ext)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return ext;
}

FileCategory GetPathCategory(const std::wstring& path) {
  const std::wstring ext = GetLowerExtension(path);
  if (ext.empty()) return kCategoryNone;
  // Relies on the categories from Word to Audio being consecutive; the first list that holds the
  // extension decides.
  for (FileCategory c = kCategoryWord; c <= kCategoryAudio; ++c)
    if (ListHolds(ListOf(c), ext)) return c;
  return kCategoryNone;
}

std::wstring GetMenuTitle(FileCategory category, bool explorerStyle) {
  // Values outside Word to Audio, such as kCategoryNone, give an empty title.
  if (category < kCategoryWord || category > kCategoryAudio) return {};
  std::wstring title = kTitles[category - 1];
  if (!explorerStyle) title += kClassicSuffix;
  return title;
}

// The path followed by icon index 0, the path,index form the shell uses for an icon location.
std::wstring GetIconString() { return GetModulePath() + L", 0"; }

std::wstring GetProductTitle() { return L"Corvina图片压缩软件（官方版）"; }

std::uint16_t BuildMenuItems(ModuleHelper& helper, const std::vector<std::wstring>& paths,
                             bool explorerStyle, std::vector<MenuItemInfo>& items) {
  items.clear();
  std::wstring iconReference;
  HBITMAP bitmap = nullptr;
  // The icon is resolved before the selection is checked, so in classic style even an empty or
  // mixed selection loads and caches the bitmap.
  if (explorerStyle)
    iconReference = GetIconString();
  else
    bitmap = helper.GetIconBitmap(kProductIconId);

  // An item appears only when every path shares one known category: a.docx with b.DOCX gives one
  // Word item, a.docx with b.pdf gives none; the return is 0 or 1.
  if (paths.empty()) return 0;
  FileCategory common = GetPathCategory(paths.front());
  if (common == kCategoryNone) return 0;
  for (std::size_t i = 1; i < paths.size(); ++i)
    if (GetPathCategory(paths[i]) != common) return 0;

  items.push_back(MenuItemInfo{GetMenuTitle(common, explorerStyle), bitmap, iconReference, common});
  return static_cast<std::uint16_t>(items.size());
}

}  // namespace shellext
