#pragma once
// The video format table: which formats the video module takes in, and which containers it
// may keep when the user asks for output in the source's format.
#include <string>
#include <utility>
#include <vector>

struct CVVideoFormatRow {
  const wchar_t* patterns;     // "*.ext" entries joined by ';'
  const wchar_t* displayName;  // the open-file dialog's filter name
  bool input;
  bool exportable;
};
const std::vector<CVVideoFormatRow>& VideoFormatTable();

// selector 1: the extensions of the input rows; 0: of the export rows; table order, no "*.".
std::vector<std::wstring> BuildVideoExtensionList(int selector);
// The extension after the file name's last '.' is an input (resp. export) extension,
// letters compared without regard to case.
bool IsSupportedVideoFile(const std::wstring& path);
bool CanKeepSourceVideoFormat(const std::wstring& path);

// The open-file dialog's filters: (display name, pattern spec) pairs, "All Supported Formats"
// first; built once.
using VideoFilterList = std::vector<std::pair<std::wstring, std::wstring>>;
const VideoFilterList& BuildVideoOpenFilterList();
