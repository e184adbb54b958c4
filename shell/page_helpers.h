#pragma once
// Window-free helpers every module page shares: expanding a dropped or picked path into
// files, and the list operations the Office, PDF, GIF and video file lists have in common.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "win32/ole.h"

// Appends the files that path names: a file as it is, a folder's whole tree depth first in
// the file system's order (hidden files included). Links to folders inside a folder are not
// followed, so a link loop ends. A null or missing path adds nothing, except a name whose
// bytes were not UTF-8: it is added as it arrived, for the batch to refuse with its reason.
void CollectFilesFromPath(const wchar_t* path, std::vector<std::wstring>& out);
// Appends the files of every path in a drop, each expanded as above, at whatever length the
// path has; stops at the first name that cannot be read.
void CollectDroppedFiles(HDROP drop, std::vector<std::wstring>& out);

// "col1", "col2", ... for display position 0, 1, ...
std::wstring GetColumnName(int position);
// "   文件名称" for an empty list, else "   文件名称（N）"; callers translate it before use.
std::wstring FormatHeaderCountText(int rowCount);

// Moves the selected rows to target as a drag in the list does: the rows keep their order,
// a row dropped on the row just below it lands below that row, on a row further down just
// above it, and upwards just above the target. selection is rewritten to follow the rows.
template <typename Row>
bool MoveSelectedRows(std::vector<Row>& rows, int target, std::vector<int>& selection) {
  if (rows.empty()) return true;
  std::vector<int> sorted(selection);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<Row> moved;
  int below = 0;
  int taken = 0;
  for (int r : sorted) {
    const int at = r - taken;
    if (r < 0 || at < 0 || at >= static_cast<int>(rows.size())) continue;
    moved.push_back(std::move(rows[static_cast<std::size_t>(at)]));
    rows.erase(rows.begin() + at);
    ++taken;
    if (r + 1 < target) ++below;
  }
  const int insertAt = std::max(0, std::min(target - below, static_cast<int>(rows.size())));
  rows.insert(rows.begin() + insertAt, std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  for (std::size_t i = 0; i < selection.size(); ++i) selection[i] = insertAt + static_cast<int>(i);
  return true;
}
