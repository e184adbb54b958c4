#pragma once
// Named kernel objects between processes of one user, kept in the runtime folder
// (win32::GetRuntimeFolder): a mutex is an flock on a file, a file mapping is a small
// mmap'ed file. Handles are closed with CloseHandle.
#include <string>

#include "win32_types.h"

#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000f001f

// The mutex is owned by whoever holds the lock; a second CreateMutexW of the same name
// (any process, this one too) gets a handle and ERROR_ALREADY_EXISTS while the first
// handle is open. Null when the runtime folder is unusable.
HANDLE CreateMutexW(void* security_attributes, BOOL initial_owner, LPCWSTR name);

// Creates (or opens, with ERROR_ALREADY_EXISTS) a mapping of low_size bytes. Only
// INVALID_HANDLE_VALUE (the paging file) is accepted as file. The creator's handle removes
// the name when it is closed.
HANDLE CreateFileMappingW(HANDLE file, void* security_attributes, DWORD protect, DWORD high_size, DWORD low_size,
                          LPCWSTR name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
// size 0 maps the whole block.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, std::size_t size);
BOOL UnmapViewOfFile(const void* address);

BOOL CloseHandle(HANDLE handle);

namespace win32 {
// File of a named object in the runtime folder; empty when the folder is unusable.
// Characters other than letters, digits, '-', '_' and '.' are escaped, so a name cannot
// leave the folder.
std::wstring NamedObjectPath(std::wstring_view name, std::wstring_view suffix);
}  // namespace win32
