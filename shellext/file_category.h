#pragma once
// File categories and the one menu item the shell extensions offer for a selection.
// Both extension servers compile this core; they differ only by the style flag
// (true: Explorer command style with an icon reference, false: classic style with a
// menu bitmap and the "（官方）" title suffix).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win32/ole.h"
#include "win32/win32_types.h"

namespace shellext {

// The value is the menu order, the index into the verb table and the order in which the
// extension lists are tried. 0 and any value outside 1..8 mean "no category".
using FileCategory = std::int32_t;
inline constexpr FileCategory kCategoryNone = 0;
inline constexpr FileCategory kCategoryWord = 1;
inline constexpr FileCategory kCategoryExcel = 2;
inline constexpr FileCategory kCategoryPowerPoint = 3;
inline constexpr FileCategory kCategoryGif = 4;
inline constexpr FileCategory kCategoryPdf = 5;
inline constexpr FileCategory kCategoryVideo = 6;
inline constexpr FileCategory kCategoryPicture = 7;
inline constexpr FileCategory kCategoryAudio = 8;

// Resource id of the product icon, the only icon of each server.
inline constexpr std::uint32_t kProductIconId = 201;

// A 32-bit ARGB picture for menus, rows top-down, 0xAARRGGBB per pixel (not premultiplied).
struct MenuBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};
using HBITMAP = MenuBitmap*;

// An icon image as an icon resource holds it: colour pixels and a mask (non-zero: transparent).
struct MenuIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> color;
  std::vector<std::uint8_t> mask;
};

// One menu item. The bitmap belongs to the ModuleHelper that made it.
struct MenuItemInfo {
  std::wstring title;
  HBITMAP bitmap = nullptr;
  std::wstring iconReference;
  FileCategory category = kCategoryNone;
};

// One per extension object: the bitmap cache and the module handle. Constructing one
// records the module's file as the process-wide module path.
class ModuleHelper {
 public:
  explicit ModuleHelper(HINSTANCE instance = nullptr);
  ~ModuleHelper();
  // The cache owns its bitmaps, so a helper moves but is never copied (a copy would
  // free the same bitmaps twice).
  ModuleHelper(ModuleHelper&&) noexcept;
  ModuleHelper& operator=(ModuleHelper&&) noexcept;
  ModuleHelper(const ModuleHelper&) = delete;
  ModuleHelper& operator=(const ModuleHelper&) = delete;

  // Small-icon sized bitmap of the icon resource; made once, then taken from the cache.
  // Null when the icon cannot be loaded (the next call tries again).
  HBITMAP GetIconBitmap(std::uint32_t resourceId);
  HINSTANCE GetModuleHandle() const { return module_; }

 private:
  std::map<std::uint32_t, std::unique_ptr<MenuBitmap>> bitmapCache_;
  HINSTANCE module_ = nullptr;
};

// The file of the module that holds the given address (a null handle: the program's
// own file); empty when it cannot be found.
std::wstring GetModuleFileNameOf(HINSTANCE instance);

// Process-wide module path: the extension's own file. Set by every ModuleHelper; the
// setter exists for hosts and tests that place the extension somewhere else.
std::wstring GetModulePath();
void SetModulePath(const std::wstring& path);

// Extension of the last path component after its last '.', ASCII letters lowered;
// empty when there is none.
std::wstring GetLowerExtension(const std::wstring& path);
// Category of one path by its extension (also for folders: only the name counts).
FileCategory GetPathCategory(const std::wstring& path);
// The category's item title; empty outside 1..8. The classic style adds "（官方）".
std::wstring GetMenuTitle(FileCategory category, bool explorerStyle);
// The module path followed by ", 0".
std::wstring GetIconString();
std::wstring GetProductTitle();
// Clears items, appends at most one item for a selection whose paths share one
// category, and returns the number of items.
std::uint16_t BuildMenuItems(ModuleHelper& helper, const std::vector<std::wstring>& paths,
                             bool explorerStyle, std::vector<MenuItemInfo>& items);

// The extension lists, lower case, in their fixed order.
const std::vector<std::wstring>& VideoExtensions();
const std::vector<std::wstring>& PictureExtensions();
const std::vector<std::wstring>& AudioExtensions();

// The icon chain of the classic menu.
std::unique_ptr<MenuIcon> LoadSmallIcon(HINSTANCE instance, std::uint32_t resourceId, int cx, int cy);
std::unique_ptr<MenuBitmap> IconToBitmap(const MenuIcon* icon, int cx, int cy);
// Gives an icon drawn without any alpha the alpha of its mask: 0 where the mask is set,
// 0xFF elsewhere. Pixels that already carry alpha are left alone. rowWidth is in pixels.
HRESULT ApplyIconMaskAlpha(std::uint32_t* pixels, int rowWidth, const MenuIcon& icon, SIZE size);

// Small-icon size of the desktop (SM_CXSMICON, SM_CYSMICON).
inline constexpr int kSmallIconSize = 16;

}  // namespace shellext
