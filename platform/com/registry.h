#pragma once
// A file-backed registry with the Win32 calls the program and its shell extensions use.
// Each predefined root is one JSON file. The user's hives (HKEY_CURRENT_USER, HKEY_USERS) lie
// in $XDG_CONFIG_HOME/Lumapack/registry, else ~/.config/Lumapack/registry (folder 0700, files
// 0600); the machine's (HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE) in $LP_MACHINE_REGISTRY_DIR, else
// /var/lib/lumapack/registry (folder 0755, files 0644: the administrator writes, every user
// reads). $LP_REGISTRY_DIR, when set, holds all hives (tests).
// Key paths use '\' between components and are compared without regard to case, as value
// names are. String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is UTF-16LE bytes, as on Windows.
// The 32- and 64-bit views are one and the same here.
#include "win32/error.h"
#include "win32/win32_types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif
#ifndef ERROR_NO_MORE_ITEMS
#define ERROR_NO_MORE_ITEMS 259L
#endif

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        void* security, PHKEY result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataBytes);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataBytes);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes the sub-key (or, with a null or empty sub-key, everything below the key) and its subtree.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// Deletes one key that has no sub-keys (ERROR_ACCESS_DENIED when it still has some).
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// The index-th direct sub-key (names sorted without regard to case) or value (sorted by name);
// ERROR_NO_MORE_ITEMS past the end. *nameChars holds the buffer's size in characters and
// receives the name's length without the NUL; ERROR_MORE_DATA when the buffer is too small.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classChars, void* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataBytes);

namespace com {
// Marks a key read-only (or writable again): opening it for writing, or making a key below it,
// then fails with ERROR_ACCESS_DENIED, as a machine-wide key does for an ordinary user. A null or
// empty sub-key of a predefined root marks the whole hive, as does a root file this process
// cannot write.
LSTATUS RegSetKeyReadOnly(HKEY root, LPCWSTR subKey, bool readOnly);
// Removes a hive that holds no value (only empty keys, nothing read-only): its file, its lock
// file, then its folder and the product folder above it when they are left empty. Unregistering
// the last server leaves such a hive. ERROR_SUCCESS also when there is nothing to remove.
LSTATUS RegRemoveHiveIfValueless(HKEY root);
}  // namespace com
