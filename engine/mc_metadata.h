#pragma once
// Container tags that a conversion reads from its input and writes to its output.
#include <map>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

struct MCMetadata {
    std::map<std::wstring, std::wstring> tags;            // keys upper case
    std::map<std::wstring, std::wstring> containerNames;  // format names as keys, empty values

    // Values that are non-ASCII UTF-8 are read as UTF-8, every other value in the OEM code page.
    void AddDictionary(const AVDictionary* dictionary, bool overwrite);
    // A new dictionary the caller frees; UTF-8 or the OEM code page.
    AVDictionary* ToDictionary(bool utf8) const;
};

// False for the containers whose tags are not UTF-8 ("wav", "aac").
bool UsesUtf8Tags(const std::wstring& containerName);
