/*
 * Turns a fixed table of video formats into extension lists, one once-built lookup per list, and
 * the open dialog's filters. Input checks use rows marked input, and keep-format checks use rows
 * marked exportable. Both checks take the text after the file name's last '.' and ask a trie that
 * is filled on first use.
 */
#include "modules/videogif/video_formats.h"

#include <mutex>

#include "foundation/char_trie.h"

namespace {

// Splits a ';'-joined pattern spec, dropping a leading "*." from each piece: "*.mpg;*.mpeg;*.ps"
// gives mpg, mpeg and ps.
std::vector<std::wstring> SplitPatterns(const std::wstring& patterns) {
  std::vector<std::wstring> out;
  std::size_t at = 0;
  while (at < patterns.size()) {
    if (patterns.compare(at, 2, L"*.") == 0) at += 2;
    const std::size_t end = patterns.find(L';', at);
    out.push_back(patterns.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
    // The last piece has no ';' after it. A trailing ';' leaves at equal to the size, so no empty
    // entry is added.
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  return out;
}

// The lookup of one list, filled once; afterwards only read.
const CCharTrie& Lookup(int selector) {
  static CCharTrie inputs(0x20);
  static CCharTrie exports(0x20);
  static std::once_flag inputsOnce, exportsOnce;
  // Selector 1 picks the input trie; any other value picks the export trie.
  CCharTrie& trie = selector == 1 ? inputs : exports;
  // call_once fills each trie exactly once, even when first lookups come from several threads at
  // once; later calls only read.
  std::call_once(selector == 1 ? inputsOnce : exportsOnce, [&] {
    for (const std::wstring& ext : BuildVideoExtensionList(selector))
      trie.Insert(ext.c_str(), static_cast<std::int32_t>(ext.size()));
  });
  return trie;
}

// Text after the last '.' of the file name; empty without one.
std::wstring ExtensionOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'/');
  const std::size_t dot = path.find_last_of(L'.');
  // A dot before the last '/' belongs to a folder name, so "a.b/clip" has no extension, while
  // "clip.MP4" gives "MP4".
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

bool Matches(int selector, const std::wstring& path) {
  const std::wstring ext = ExtensionOf(path);
  // A name with no extension, or one ending in '.', never matches and does not build the trie.
  if (ext.empty()) return false;
  return Lookup(selector).Match(ext.c_str(), static_cast<std::int32_t>(ext.size()));
}

}  // namespace

const std::vector<CVVideoFormatRow>& VideoFormatTable() {
  static const std::vector<CVVideoFormatRow> table = {
      {L"*.mp4", L"MPEG-4 File (*.mp4)", true, true},
      {L"*.avi", L"Audio Video Interleaved File (*.avi)", true, true},
      {L"*.mkv", L"MKV file format File (*.mkv)", true, true},
      {L"*.wmv", L"Windows Media File (*.wmv)", true, false},
      {L"*.flv", L"Flash Video File (*.flv)", true, true},
      {L"*.f4v", L"Flash Video File (*.f4v)", true, true},
      {L"*.swf", L"Shock wave flash (*.swf)", true, false},
      {L"*.ogv", L"Ogg Video File (*.ogv)", true, false},
      {L"*.mov", L"QuickTime File (*.mov)", true, true},
      {L"*.m4v", L"M4v File (*.m4v)", true, true},
      {L"*.asf", L"Microsoft Advanced Systems Format (ASF) File (*.asf)", true, false},
      {L"*.vob", L"Video Object File (*.vob)", true, false},
      {L"*.mxf", L"Material eXchange Format (*.mxf)", true, false},
      {L"*.webm", L"Open Web Media Project - Video File (*.webm)", true, false},
      {L"*.mpg;*.mpeg;*.ps", L"MPEG program stream File(*.mpg,*.mpeg,*.ps)", true, false},
      {L"*.wtv", L"Windows Recorded TV Show File (*.wtv)", true, true},
      {L"*.m2ts;*.m2t;*.mts;*.ts", L"MPEG-2 Transport Stream File(*.ts,*.mts,*.m2t,*.m2ts)", true, true},
      {L"*.3gp;*.3gpp", L"3GPP file format(*.3gp,*.3gpp)", true, true},
      {L"*.dv", L"Digital Video Format File (*.dv)", true, false},
      {L"*.rmvb", L"RealMedia VBR File (*.rmvb)", true, false},
      {L"*.rm", L"RealMedia File (*.rm)", true, false},
      {L"*.m2v", L"raw MPEG-2 video File (*.m2v)", true, false},
      {L"*.m4v;*.m4b", L"iPod H.264 MP4 (MPEG-4 Part 14) File (*.m4v,*.m4b)", true, true},
  };
  return table;
}

std::vector<std::wstring> BuildVideoExtensionList(int selector) {
  std::vector<std::wstring> out;
  for (const CVVideoFormatRow& row : VideoFormatTable()) {
    // Selector 1 keeps rows marked input, which is every row of the table; any other value keeps
    // rows marked exportable. m4v sits in two rows, so it appears twice.
    if (selector == 1 ? !row.input : !row.exportable) continue;
    for (std::wstring& ext : SplitPatterns(row.patterns)) out.push_back(std::move(ext));
  }
  return out;
}

bool IsSupportedVideoFile(const std::wstring& path) { return Matches(1, path); }
bool CanKeepSourceVideoFormat(const std::wstring& path) { return Matches(0, path); }

const VideoFilterList& BuildVideoOpenFilterList() {
  // Built once, on the first call, by the static initialiser; later calls return the same list.
  static const VideoFilterList list = [] {
    VideoFilterList l;
    std::wstring all;
    for (const CVVideoFormatRow& row : VideoFormatTable()) {
      if (!row.input) continue;
      if (!all.empty()) all += L";";
      all += row.patterns;
    }
    // The first filter joins every input row's patterns with ';' and uses that spec both inside
    // its name and as its pattern.
    l.emplace_back(L"All Supported Formats File (" + all + L")", all);
    for (const CVVideoFormatRow& row : VideoFormatTable())
      if (row.input) l.emplace_back(row.displayName, row.patterns);
    return l;
  }();
  return list;
}
