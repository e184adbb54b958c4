#pragma once
// Thread-local last-error code with Windows' numbers, for the calls that report through it.
#include "win32_types.h"

#ifndef ERROR_SUCCESS
#define ERROR_SUCCESS 0L
#endif
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L

DWORD GetLastError();
void SetLastError(DWORD code);

namespace win32 {
// Stores the Windows code that matches errno and returns it.
DWORD SetLastErrorFromErrno(int err);
// A short Chinese reason for errno, in the words the pages use; never the C library's English.
const char* ErrnoText(int err);
}  // namespace win32
