#pragma once
// The wide C runtime calls the program uses, on UTF-8 paths.
#include <cstdio>

#include "win32_types.h"

// Mode as fopen's; ", ccs=UTF-16LE" (or UNICODE) writes a byte-order mark into a file
// opened for writing. Files are close-on-exec.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
int _wfopen_s(FILE** file, const wchar_t* path, const wchar_t* mode);  // 0 or the errno value
int _wremove(const wchar_t* path);
int _waccess(const wchar_t* path, int mode);
int _wmkdir(const wchar_t* path);
int _wtoi(const wchar_t* text);       // leading integer, 0 when none
double _wtof(const wchar_t* text);    // leading number, 0 when none
wchar_t* _wcslwr(wchar_t* text);      // towlower in place
