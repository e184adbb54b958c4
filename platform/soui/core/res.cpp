/*
 * Supplies raw resource bytes, keyed by a type and a name compared without case, from either an
 * in-memory map or a folder on disk. Keys join type and name as "TYPE:NAME" in upper case, which
 * lets EnumResources list names by prefix. The file provider first consults an optional uires.idx
 * XML index of type/name to relative path. It then falls back to scanning subfolders whose name
 * matches the type, with underscores ignored, for files whose stem matches the name. Init sets the
 * root folder and rebuilds the index, so the file lookups depend on it having been called.
 */
#include "soui/res.h"

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "win32/text.h"

namespace SOUI {
namespace fs = std::filesystem;

namespace {
// Example: type "layout" and name "main" give "LAYOUT:MAIN".
SStringW Key(const SStringW& type, const SStringW& name) {
  SStringW k = type + L":" + name;
  return k.MakeUpper();
}
std::string ToUtf8(const SStringW& s) { return win32::WideToUtf8Str(s.str()); }
// A type's folder may spell it with underscores ("layout_global" for LAYOUTGLOBAL).
bool SameType(const std::string& folder, const SStringW& type) {
  SStringW f(win32::Utf8ToWideStr(folder));
  f.Remove(L'_');
  SStringW t(type);
  t.Remove(L'_');
  return f.CompareNoCase(t) == 0;
}
// Reads in binary so callers get the bytes unchanged; false only when the file cannot be opened.
bool ReadFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}
}  // namespace

// Splits at the first colon, so " skin : btn:hover " gives type SKIN and name BTN:HOVER; fails
// without a colon or when either side is blank after trimming.
bool SplitResRef(const SStringW& ref, SStringW& type, SStringW& name) {
  const int colon = ref.Find(L':');
  if (colon < 0) return false;
  type = ref.Left(colon);
  name = ref.Mid(colon + 1);
  type.Trim().MakeUpper();
  name.Trim().MakeUpper();
  return !type.IsEmpty() && !name.IsEmpty();
}

void SResProviderMemory::Add(const SStringW& type, const SStringW& name, std::string data) {
  // A later Add with the same type and name replaces the earlier bytes.
  items_[Key(type, name)] = std::move(data);
}

bool SResProviderMemory::HasResource(const SStringW& type, const SStringW& name) const {
  return items_.count(Key(type, name)) != 0;
}

bool SResProviderMemory::GetRawBuffer(const SStringW& type, const SStringW& name, std::string& out) const {
  auto it = items_.find(Key(type, name));
  if (it == items_.end()) return false;
  out = it->second;
  return true;
}

std::vector<SStringW> SResProviderMemory::EnumResources(const SStringW& type) const {
  std::vector<SStringW> names;
  // Keys are stored upper-case, so the prefix is upper-cased too, and the names come back
  // upper-case.
  const SStringW prefix = SStringW(type).MakeUpper() + L":";
  for (const auto& [k, v] : items_)
    if (k.StartsWith(prefix)) names.push_back(k.Mid(prefix.GetLength()));
  return names;
}

// The old index is cleared even on failure; a missing or unparsable uires.idx is not an error,
// only a root that is not a directory is.
bool SResProviderFiles::Init(const SStringW& folder) {
  folder_ = folder;
  index_.clear();
  const fs::path root(ToUtf8(folder));
  if (!fs::is_directory(root)) return false;
  std::string idx;
  if (ReadFile(root / "uires.idx", idx)) {
    pugi::xml_document doc;
    if (doc.load_buffer(idx.data(), idx.size())) {
      for (pugi::xml_node type : doc.child("resource").children()) {
        const SStringW t(win32::Utf8ToWideStr(type.name()));
        for (pugi::xml_node f : type.children("file")) {
          index_[Key(t, SStringW(win32::Utf8ToWideStr(f.attribute("name").value())))] =
              SStringW(win32::Utf8ToWideStr(f.attribute("path").value()));
        }
      }
    }
  }
  return true;
}

SStringW SResProviderFiles::PathOf(const SStringW& type, const SStringW& name) const {
  const fs::path root(ToUtf8(folder_));
  auto it = index_.find(Key(type, name));
  // An index entry whose file no longer exists falls through to the folder scan.
  if (it != index_.end()) {
    fs::path p = root / ToUtf8(it->second);
    if (fs::is_regular_file(p)) return SStringW(win32::Utf8ToWideStr(p.string()));
  }
  // Fallback: a folder named like the type holding a file named like the resource.
  std::error_code ec;
  // ec keeps a missing or unreadable folder from throwing; the scan then finds nothing and the
  // empty result means not found.
  for (const auto& dir : fs::directory_iterator(root, ec)) {
    if (!dir.is_directory()) continue;
    if (!SameType(dir.path().filename().string(), type)) continue;
    for (const auto& f : fs::directory_iterator(dir.path(), ec)) {
      if (!f.is_regular_file()) continue;
      const SStringW stem(win32::Utf8ToWideStr(f.path().stem().string()));
      // The extension is ignored, so btn.png and btn.svg both match the name btn, and the first
      // one listed wins.
      if (stem.CompareNoCase(name) == 0) return SStringW(win32::Utf8ToWideStr(f.path().string()));
    }
  }
  return {};
}

bool SResProviderFiles::HasResource(const SStringW& type, const SStringW& name) const {
  return !PathOf(type, name).IsEmpty();
}

bool SResProviderFiles::GetRawBuffer(const SStringW& type, const SStringW& name, std::string& out) const {
  const SStringW p = PathOf(type, name);
  // The short-circuit keeps ReadFile from being asked to open an empty path.
  return !p.IsEmpty() && ReadFile(fs::path(ToUtf8(p)), out);
}

std::vector<SStringW> SResProviderFiles::EnumResources(const SStringW& type) const {
  std::vector<SStringW> names;
  const SStringW prefix = SStringW(type).MakeUpper() + L":";
  // Index names come first; names found in folders are added only when not already listed,
  // compared in upper case.
  for (const auto& [k, v] : index_)
    if (k.StartsWith(prefix)) names.push_back(k.Mid(prefix.GetLength()));
  std::error_code ec;
  const fs::path root(ToUtf8(folder_));
  for (const auto& dir : fs::directory_iterator(root, ec)) {
    if (!dir.is_directory()) continue;
    if (!SameType(dir.path().filename().string(), type)) continue;
    for (const auto& f : fs::directory_iterator(dir.path(), ec)) {
      SStringW stem(win32::Utf8ToWideStr(f.path().stem().string()));
      stem.MakeUpper();
      if (std::find(names.begin(), names.end(), stem) == names.end()) names.push_back(stem);
    }
  }
  return names;
}

}  // namespace SOUI
