#pragma once
// The shell's path functions on '/' paths, with their Windows results.
#include "win32_types.h"

// The extension's dot in the last component (not followed by a blank), or the text's end.
LPWSTR PathFindExtensionW(LPCWSTR path);
// The last component (after the last '/'; a trailing '/' belongs to the component).
LPWSTR PathFindFileNameW(LPCWSTR path);
// Leaves only the last component in path.
void PathStripPathW(LPWSTR path);
// Cuts the last component and its separator ("/a/b" -> "/a", "/a" -> "/"). TRUE when
// something was removed.
BOOL PathRemoveFileSpecW(LPWSTR path);
// Cuts the extension found by PathFindExtensionW.
void PathRemoveExtensionW(LPWSTR path);
// Names are long already: copies path when it exists and returns its length (in UTF-16
// units, the needed size with the NUL when the buffer is too small); 0 when missing.
DWORD GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size);
BOOL SetCurrentDirectoryW(LPCWSTR path);
